#include "migration/schema_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "migration/tables.h"

namespace migration {
namespace {

using support::Error;
using support::Result;

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A COLUMN_TYPE text taken apart: "decimal(10,2) unsigned" is decimal, ["10", "2"], unsigned.
struct TypeText {
  std::string Name;
  std::vector<std::string> Args;  // the parenthesised list, members of ENUM and SET still quoted
  bool Unsigned = false;
};

TypeText parseType(std::string_view type) {
  TypeText out;
  size_t i = 0;
  while (i < type.size() && type[i] != '(' && type[i] != ' ') ++i;
  out.Name = lowered(type.substr(0, i));
  if (i < type.size() && type[i] == '(') {
    std::string arg;
    bool quoted = false;
    for (++i; i < type.size(); ++i) {
      const char c = type[i];
      if (quoted) {
        // A quote inside a member is written twice.
        if (c == '\'' && i + 1 < type.size() && type[i + 1] == '\'') {
          arg += "''";
          ++i;
          continue;
        }
        if (c == '\'') quoted = false;
        arg += c;
      } else if (c == '\'') {
        quoted = true;
        arg += c;
      } else if (c == ',' || c == ')') {
        out.Args.push_back(arg);
        arg.clear();
        if (c == ')') break;
      } else {
        arg += c;
      }
    }
    ++i;
  }
  out.Unsigned =
      lowered(type.substr(std::min(i, type.size()))).find("unsigned") != std::string::npos;
  return out;
}

enum class Family { Integer, Decimal, Float, Bit, Text, Binary, Temporal, Enum, Set, Other };

Family familyOf(const std::string& name) {
  static const std::map<std::string_view, Family> kFamilies = {
      {"tinyint", Family::Integer}, {"smallint", Family::Integer},  {"mediumint", Family::Integer},
      {"int", Family::Integer},     {"integer", Family::Integer},   {"bigint", Family::Integer},
      {"decimal", Family::Decimal}, {"numeric", Family::Decimal},   {"float", Family::Float},
      {"double", Family::Float},    {"real", Family::Float},        {"bit", Family::Bit},
      {"char", Family::Text},       {"varchar", Family::Text},      {"tinytext", Family::Text},
      {"text", Family::Text},       {"mediumtext", Family::Text},   {"longtext", Family::Text},
      {"binary", Family::Binary},   {"varbinary", Family::Binary},  {"tinyblob", Family::Binary},
      {"blob", Family::Binary},     {"mediumblob", Family::Binary}, {"longblob", Family::Binary},
      {"date", Family::Temporal},   {"datetime", Family::Temporal}, {"timestamp", Family::Temporal},
      {"time", Family::Temporal},   {"year", Family::Temporal},     {"enum", Family::Enum},
      {"set", Family::Set},
  };
  auto found = kFamilies.find(name);
  return found == kFamilies.end() ? Family::Other : found->second;
}

uint64_t number(const std::vector<std::string>& args, size_t index, uint64_t fallback) {
  if (index >= args.size() || args[index].empty()) return fallback;
  uint64_t value = 0;
  for (char c : args[index]) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

int integerBytes(const std::string& name) {
  if (name == "tinyint") return 1;
  if (name == "smallint") return 2;
  if (name == "mediumint") return 3;
  if (name == "bigint") return 8;
  return 4;
}

// Whether every value of an integer of `sourceBytes` fits one of `targetBytes`.
bool integerHolds(int sourceBytes, bool sourceUnsigned, int targetBytes, bool targetUnsigned) {
  if (sourceUnsigned == targetUnsigned) return targetBytes >= sourceBytes;
  // A signed target holds an unsigned source only with a byte more; an unsigned one no negative.
  return !targetUnsigned && targetBytes > sourceBytes;
}

constexpr std::string_view kNarrower = "it cannot hold every value of the source's";

std::optional<std::string> temporalChange(const TypeText& s, const TypeText& t) {
  // DATE and TIMESTAMP values are DATETIME values too; every other pair converts.
  const bool sameType = s.Name == t.Name;
  const bool widened = t.Name == "datetime" && (s.Name == "date" || s.Name == "timestamp");
  if (!sameType && !widened) return std::string(kNarrower);
  if (s.Name == "date" || s.Name == "year") return std::nullopt;
  if (number(t.Args, 0, 0) < number(s.Args, 0, 0)) {
    return std::string("it keeps fewer fractional digits of a second, and rounds the rest away");
  }
  return std::nullopt;
}

std::optional<std::string> sameFamilyChange(Family family, const TypeText& s, const TypeText& t) {
  switch (family) {
    case Family::Integer:
      if (integerHolds(integerBytes(s.Name), s.Unsigned, integerBytes(t.Name), t.Unsigned)) {
        return std::nullopt;
      }
      return std::string(kNarrower);
    case Family::Decimal: {
      const uint64_t sp = number(s.Args, 0, 10), ss = number(s.Args, 1, 0);
      const uint64_t tp = number(t.Args, 0, 10), ts = number(t.Args, 1, 0);
      const bool sign = s.Unsigned || !t.Unsigned;
      if (sign && ts >= ss && tp - std::min(tp, ts) >= sp - std::min(sp, ss)) return std::nullopt;
      return std::string(kNarrower);
    }
    case Family::Float: {
      // A declared precision rounds on storing; only the plain FLOAT into DOUBLE widens.
      const bool plain = s.Args.empty() && t.Args.empty();
      const bool wider = s.Name == "float" || t.Name != "float";
      if (plain && wider && (s.Unsigned || !t.Unsigned)) return std::nullopt;
      return std::string(kNarrower);
    }
    case Family::Bit:
      if (number(t.Args, 0, 1) >= number(s.Args, 0, 1)) return std::nullopt;
      return std::string(kNarrower);
    case Family::Text:
      if (t.Name == "char" && s.Name != "char") {
        return std::string("CHAR drops the trailing blanks of the values it receives");
      }
      return std::nullopt;
    case Family::Binary:
      if (t.Name == "binary" && s.Name != "binary") {
        return std::string("BINARY pads the values it receives with zero bytes");
      }
      return std::nullopt;
    case Family::Temporal:
      return temporalChange(s, t);
    case Family::Enum:
      return std::string("its ENUM members differ from the source's");
    case Family::Set:
      return std::string("its SET members differ from the source's");
    case Family::Other:
      return std::string("it is another type");
  }
  return std::nullopt;
}

// The facts read about one side.
struct ColumnFacts {
  std::string Type;
  std::optional<std::string> Charset;
  std::string Extra;
};

struct TableFacts {
  std::string Kind;  // TABLE_TYPE
  std::optional<std::string> Engine;
  bool Transactional = false;
  std::map<std::string, ColumnFacts> Columns;  // by lower-case name
  std::vector<std::string> ColumnOrder;        // as the server listed them
};

struct SideFacts {
  std::map<std::string, TableFacts> Tables;  // by lower-case name
  std::optional<std::string> ResultsCharset;
  std::string TimeZone;
  std::string SystemZone;
  std::optional<std::string> Database;
  bool FoldCase = false;
  std::string ClusterState;
};

std::string tableList() {
  std::string list;
  for (const Table* table : kMessageTables) {
    if (!list.empty()) list += ", ";
    list += fmt::format("'{}'", table->Name);
  }
  return list;
}

std::string text(const db::TextRow& row, size_t index) {
  return index < row.size() && row[index] ? *row[index] : std::string();
}

Result<SideFacts> readSide(db::Handle& handle) {
  SideFacts facts;
  auto session = handle.inspect(
      "SELECT @@character_set_results, @@session.time_zone, @@system_time_zone, "
      "DATABASE(), @@lower_case_table_names");
  if (!session) return session.error();
  if (session->size() != 1 || session->front().size() != 5) {
    return Error("unexpected answer to the session's settings");
  }
  const db::TextRow& settings = session->front();
  facts.ResultsCharset = settings[0];
  facts.TimeZone = text(settings, 1);
  facts.SystemZone = text(settings, 2);
  facts.Database = settings[3];
  facts.FoldCase = text(settings, 4) != "0";

  auto cluster = handle.inspect("SHOW STATUS LIKE 'wsrep_cluster_state_uuid'");
  if (!cluster) return cluster.error();
  if (!cluster->empty()) facts.ClusterState = text(cluster->front(), 1);

  const std::string names = tableList();
  auto columns = handle.inspect(fmt::format(
      "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, c.COLUMN_TYPE, "
      "c.CHARACTER_SET_NAME, c.EXTRA FROM information_schema.COLUMNS c JOIN "
      "information_schema.TABLES t ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND t.TABLE_NAME = "
      "c.TABLE_NAME LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE "
      "c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME IN ({0}) AND t.TABLE_SCHEMA = DATABASE() AND "
      "t.TABLE_NAME IN ({0}) ORDER BY c.TABLE_NAME, c.ORDINAL_POSITION",
      names));
  if (!columns) return columns.error();
  for (const db::TextRow& row : *columns) {
    if (row.size() != 8) return Error("unexpected answer to the tables' definitions");
    TableFacts& table = facts.Tables[lowered(text(row, 0))];
    table.Kind = text(row, 1);
    table.Engine = row[2];
    table.Transactional = text(row, 3) == "YES";
    const std::string name = lowered(text(row, 4));
    table.Columns[name] = ColumnFacts{text(row, 5), row[6], lowered(text(row, 7))};
    table.ColumnOrder.push_back(text(row, 4));
  }
  return facts;
}

bool sameName(std::string_view a, std::string_view b, bool foldCase) {
  return foldCase ? lowered(a) == lowered(b) : a == b;
}

std::optional<std::string> tableRefusal(const Table& table, const TableFacts& facts) {
  if (facts.Kind != "BASE TABLE" && facts.Kind != "SYSTEM VERSIONED") {
    return fmt::format(
        "Target table {} is a {}, not a base table, so the run would write the tables behind "
        "it; name a target database that holds the table itself",
        table.Name, facts.Kind);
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
    if (column.Role != ColumnRole::MappedId) continue;
    auto id = facts.Columns.find(lowered(column.Name));
    if (id == facts.Columns.end() || id->second.Extra.find("auto_increment") != std::string::npos) {
      continue;
    }
    std::string other = "no column is";
    for (const std::string& name : facts.ColumnOrder) {
      if (facts.Columns.at(lowered(name)).Extra.find("auto_increment") != std::string::npos) {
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

std::string zoneText(const SideFacts& side) {
  if (side.TimeZone == "SYSTEM") return fmt::format("SYSTEM, the server's {}", side.SystemZone);
  return side.TimeZone;
}

bool isFixedOffset(std::string_view zone, int& minutes) {
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-')) return false;
  const size_t colon = zone.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 3 || zone.size() != colon + 3) {
    return false;
  }
  int hours = 0, mins = 0;
  for (size_t i = 1; i < colon; ++i) {
    if (zone[i] < '0' || zone[i] > '9') return false;
    hours = hours * 10 + (zone[i] - '0');
  }
  for (size_t i = colon + 1; i < zone.size(); ++i) {
    if (zone[i] < '0' || zone[i] > '9') return false;
    mins = mins * 10 + (zone[i] - '0');
  }
  minutes = (zone[0] == '-' ? -1 : 1) * (hours * 60 + mins);
  return true;
}

}  // namespace

std::optional<std::string> definitionChange(std::string_view sourceType,
                                            std::string_view targetType) {
  const TypeText s = parseType(sourceType);
  const TypeText t = parseType(targetType);
  const Family family = familyOf(s.Name);
  // ENUM and SET members are compared as written: storing 'WEB' into a 'web' member keeps the
  // member's case.
  if (family == Family::Enum || family == Family::Set) {
    if (sourceType == targetType) return std::nullopt;
  } else if (lowered(sourceType) == lowered(targetType)) {
    return std::nullopt;
  }
  if (familyOf(t.Name) != family || (family == Family::Other && s.Name != t.Name)) {
    return std::string("it is another kind of type, into which values are converted");
  }
  if ((family == Family::Enum || family == Family::Set) && s.Args == t.Args) return std::nullopt;
  return sameFamilyChange(family, s, t);
}

bool carriesCharacters(const std::optional<std::string>& sessionCharset,
                       std::string_view columnCharset) {
  if (!sessionCharset) return true;
  auto canonical = [](std::string_view name) {
    std::string n = lowered(name);
    return n == "utf8" ? std::string("utf8mb3") : n;
  };
  const std::string session = canonical(*sessionCharset);
  const std::string column = canonical(columnCharset);
  if (session == column || session == "binary") return true;
  if (session == "utf8mb4" || session == "utf16" || session == "utf16le" || session == "utf32") {
    return true;
  }
  // The Basic Multilingual Plane holds these, and no 4-byte character.
  if (session == "utf8mb3" || session == "ucs2") {
    return column == "ascii" || column == "latin1" || column == "utf8mb3" || column == "ucs2";
  }
  if (session == "latin1") return column == "ascii";
  return false;
}

std::optional<std::string> zoneIdentity(std::string_view timeZone, std::string_view systemZone) {
  int minutes = 0;
  if (timeZone == "SYSTEM") {
    if (systemZone != "UTC") return std::nullopt;
    return std::string("+0");
  }
  if (isFixedOffset(timeZone, minutes)) return fmt::format("{:+}", minutes);
  if (lowered(timeZone) == "utc") return std::string("+0");
  return "zone " + std::string(timeZone);
}

Result<std::optional<Refusal>> checkSchemas(db::Handle& source, db::Handle& target) {
  auto src = readSide(source);
  if (!src) return Error::wrap("source", src.error());
  auto dst = readSide(target);
  if (!dst) return Error::wrap("target", dst.error());

  // Nodes of one cluster replicate each other's writes: one database to the clean-up.
  if (!src->ClusterState.empty() && src->ClusterState == dst->ClusterState && src->Database &&
      dst->Database && sameName(*src->Database, *dst->Database, src->FoldCase || dst->FoldCase)) {
    return Refusal{src->Database, {}};
  }

  bool timestamps = false;
  std::string timestampWhere;
  for (const Table* table : kMessageTables) {
    auto targetTable = dst->Tables.find(std::string(table->Name));
    auto sourceTable = src->Tables.find(std::string(table->Name));
    // A missing table or column is left to the statements that use it, which fail by themselves.
    if (targetTable != dst->Tables.end()) {
      if (auto line = tableRefusal(*table, targetTable->second)) return Refusal{{}, *line};
      if (auto line = idRefusal(*table, targetTable->second)) return Refusal{{}, *line};
    }
    for (const Column& column : table->Columns) {
      const std::string key = lowered(column.Name);
      const ColumnFacts* s = nullptr;
      const ColumnFacts* t = nullptr;
      if (sourceTable != src->Tables.end()) {
        auto found = sourceTable->second.Columns.find(key);
        if (found != sourceTable->second.Columns.end()) s = &found->second;
      }
      if (targetTable != dst->Tables.end()) {
        auto found = targetTable->second.Columns.find(key);
        if (found != targetTable->second.Columns.end()) t = &found->second;
      }
      const bool inserted = column.Role != ColumnRole::Id && column.Role != ColumnRole::MappedId;
      if (s && t && inserted) {
        if (auto why = definitionChange(s->Type, t->Type)) {
          return Refusal{{},
                         fmt::format("Target column {}.{} is {} where the source's is {}: {}; give "
                                     "it the source's definition or a wider one",
                                     table->Name, column.Name, t->Type, s->Type, *why)};
        }
      }
      if (s && s->Charset && !carriesCharacters(src->ResultsCharset, *s->Charset)) {
        return Refusal{{},
                       fmt::format("Source column {}.{} stores {}, which the source session's "
                                   "character set {} cannot hold, so characters would arrive "
                                   "replaced; use charset=utf8mb4 in the source string",
                                   table->Name, column.Name, *s->Charset, *src->ResultsCharset)};
      }
      for (auto [facts, side] : {std::pair{s, "source"}, std::pair{t, "target"}}) {
        if (!timestamps && facts && parseType(facts->Type).Name == "timestamp") {
          timestamps = true;
          timestampWhere =
              fmt::format("{}.{} is TIMESTAMP on the {}", table->Name, column.Name, side);
        }
      }
    }
  }

  if (timestamps) {
    auto sourceZone = zoneIdentity(src->TimeZone, src->SystemZone);
    auto targetZone = zoneIdentity(dst->TimeZone, dst->SystemZone);
    if (!sourceZone || !targetZone || *sourceZone != *targetZone) {
      return Refusal{
          {},
          fmt::format("Column {}, and the source session's time zone ({}) and the target's ({}) "
                      "are not provably the same, so its instants could move; give both strings "
                      "the same time_zone, for example time_zone=%27%2B00%3A00%27",
                      timestampWhere, zoneText(*src), zoneText(*dst))};
    }
  }
  return std::nullopt;
}

}  // namespace migration
