/*
 * Turns facts read from the two servers into the one line that tells the user why a run must not
 * start and what to change. tableRefusal and idRefusal also make the decision, and return nothing
 * when the table passes; the other refusals just word what their caller has already found.
 * zoneText gives a session's time zone a readable name, which zoneRefusal both prints and compares
 * to choose between its two messages.
 */
#include "internal/schema_refusals.h"

#include <fmt/format.h>

#include "support/ascii_case.h"

namespace migration {
namespace {

// FEDERATED (FederatedX), CONNECT and SPIDER tables read and write a table of another server.
bool keepsRowsElsewhere(const std::optional<std::string>& engine) {
  if (!engine) return false;
  const std::string name = support::asciiLowered(*engine);
  return name == "federated" || name == "connect" || name == "spider";
}

}  // namespace

std::string zoneText(const SideFacts& side) {
  if (side.TimeZone != "SYSTEM") return side.TimeZone;
  // A server started with TZ=UTC-5 calls its zone UTC and runs at +05:00.
  if (side.SystemZone == "UTC" && side.ZoneOffset != "00:00:00") {
    std::string_view offset = side.ZoneOffset;
    const bool west = offset.starts_with('-');
    if (west) offset.remove_prefix(1);
    // The sign is taken off first and put back in the text, and the cut at the last colon drops
    // the seconds: 05:00:00 is shown as +05:00 and -03:30:00 as -03:30.
    return fmt::format("SYSTEM, the server's UTC, which runs at {}{}", west ? '-' : '+',
                       offset.substr(0, offset.rfind(':')));
  }
  return fmt::format("SYSTEM, the server's {}", side.SystemZone);
}

std::string missingTargetTableRefusal(const Table& table) {
  return fmt::format(
      "Target database has no table {}, which the clean-up deletes from and the copy inserts "
      "into; create it as message_tables.sql (shipped with the tool) defines it",
      table.Name);
}

std::optional<std::string> tableRefusal(const Table& table, const TableFacts& facts) {
  // The order of these checks matters. A view has no engine and would otherwise be reported as
  // lacking transactions, and a table kept on another server must be caught before the advice to
  // convert it to InnoDB, which would not lead the user to the table that holds the rows.
  if (facts.Kind != "BASE TABLE" && facts.Kind != "SYSTEM VERSIONED") {
    return fmt::format(
        "Target table {} is a {}, not a base table, so the run would write the tables behind "
        "it; name a target database that holds the table itself",
        table.Name, facts.Kind);
  }
  if (keepsRowsElsewhere(facts.Engine)) {
    return fmt::format(
        "Target table {} uses engine {}, which keeps its rows on another server, so the run would "
        "write that server's tables; name a target database that holds the table itself",
        table.Name, *facts.Engine);
  }
  if (!facts.Transactional) {
    return fmt::format(
        "Target table {} uses engine {}, which does not support transactions, so a failed run "
        "could not be rolled back; convert it (ALTER TABLE {} ENGINE=InnoDB)",
        table.Name, facts.Engine.value_or("NULL"), table.Name);
  }
  return std::nullopt;
}

// The copy maps each parent's source id to the insert id the target reports,
// which is the AUTO_INCREMENT column's whatever fills the id.
std::optional<std::string> idRefusal(const Table& table, const TableFacts& facts) {
  for (const Column& column : table.Columns) {
    if (column.Role != ColumnRole::MappedID) continue;
    auto id = facts.Columns.find(support::asciiLowered(column.Name));
    // EXTRA can hold other words beside auto_increment, so it is searched and not compared whole;
    // readTables has already lowered its case. A target without the column passes here.
    if (id == facts.Columns.end() || id->second.Extra.find("auto_increment") != std::string::npos) {
      continue;
    }
    std::string other = "no column is";
    for (const std::string& name : facts.ColumnOrder) {
      // readTables fills Columns and ColumnOrder from the same row, so at() finds every listed
      // name. A table has at most one AUTO_INCREMENT column, so the loop needs no early exit.
      if (facts.Columns.at(support::asciiLowered(name)).Extra.find("auto_increment") !=
          std::string::npos) {
        other = name + " is";
      }
    }
    return fmt::format(
        "Target column {}.{} is not the table's AUTO_INCREMENT column ({}), so the insert ids "
        "the copy maps its rows by would not be the new rows' ids; make {} the AUTO_INCREMENT "
        "column",
        table.Name, column.Name, other, column.Name);
  }
  return std::nullopt;
}

std::string definitionRefusal(const Table& table, const Column& column, const ColumnFacts& source,
                              const ColumnFacts& target, std::string_view why) {
  return fmt::format(
      "Target column {}.{} is {} where the source's is {}: {}; give it the source's definition or "
      "a wider one",
      table.Name, column.Name, target.Type, source.Type, why);
}

// In the example, 16777216 keeps its first six digits, 167772, and the last two become zeros.
std::string floatTextRefusal(const Table& table, const Column& column, const ColumnFacts& source) {
  return fmt::format(
      "Source column {}.{} is {}, which the source server sends rounded to six significant "
      "digits when rows travel as text (16777216 arrives as 16777200); drop interpolateParams "
      "from the source string",
      table.Name, column.Name, source.Type);
}

std::string charactersRefusal(const Table& table, const Column& column,
                              std::string_view columnCharset, std::string_view sessionCharset) {
  return fmt::format(
      "Source column {}.{} stores {}, which the source session's character set {} cannot hold, "
      "so characters would arrive replaced; use charset=utf8mb4 in the source string",
      table.Name, column.Name, columnCharset, sessionCharset);
}

std::string zoneRefusal(std::string_view where, const SideFacts& source, const SideFacts& target) {
  // Equal names do not prove equal instants: in a zone with summer time, 02:30 can occur twice on
  // the night the clocks go back, and both would be stored as one.
  if (zoneText(source) == zoneText(target)) {
    return fmt::format(
        "Column {}, and the source and target sessions' time zone ({}) is not one fixed offset, "
        "so instants an hour apart where its clocks go back would arrive as one; give both "
        "strings time_zone=%27%2B00%3A00%27",
        where, zoneText(source));
  }
  return fmt::format(
      "Column {}, and the source session's time zone ({}) and the target's ({}) are not provably "
      "the same, so its instants could move; give both strings the same time_zone, for example "
      "time_zone=%27%2B00%3A00%27",
      where, zoneText(source), zoneText(target));
}

}  // namespace migration
