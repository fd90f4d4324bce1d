/*
 * Refuses session settings under which the copy would cut, alter or misread data. Each function
 * returns a message naming the setting and its cure, or nothing when it has no objection. They
 * keep no state and ask no server: they judge only the facts passed in, so the calls can come in
 * any order. The row limit and the target's modes concern a whole session, padding and character
 * sets a single column.
 */
#include "internal/session_refusals.h"

#include <fmt/format.h>

#include <string_view>

#include "internal/type_text.h"
#include "support/ascii_case.h"

namespace migration {
namespace {

// Compared as text, so the reported digits must match exactly; the value is 2 to the 64th less 1.
constexpr std::string_view kUnlimitedRows = "18446744073709551615";

// Compares whole items, letter case included, so a mode is not found inside a longer name; an
// empty list has none.
bool hasMode(std::string_view modes, std::string_view mode) {
  while (!modes.empty()) {
    const size_t comma = modes.find(',');
    if (modes.substr(0, comma) == mode) return true;
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (comma == std::string_view::npos) break;
    modes.remove_prefix(comma + 1);
  }
  return false;
}

// Gives the alias utf8 and differing letter cases one spelling, so that sets can be compared with
// ==.
std::string canonicalCharset(std::string_view name) {
  std::string n = support::asciiLowered(name);
  return n == "utf8" ? std::string("utf8mb3") : n;
}

// Whether a session reading in `reader` takes bytes written in `bytes` as the
// same characters; a binary session hands them to the column unconverted.
bool readsSame(const std::string& bytes, const std::string& reader, const ColumnFacts* target) {
  if (bytes == reader) return true;
  // The target column's own set decides here; when the column or its set is not known, the answer
  // is no.
  if (reader == "binary") {
    return target && target->Charset && canonicalCharset(*target->Charset) == bytes;
  }
  // Holds one way only: utf8mb3 has no four-byte characters, so it cannot read all of utf8mb4.
  if (bytes == "utf8mb3") return reader == "utf8mb4";
  if (bytes == "ascii") return reader == "latin1" || reader == "utf8mb3" || reader == "utf8mb4";
  return false;
}

}  // namespace

std::optional<std::string> selectLimitRefusal(const SideFacts& facts, bool isSource) {
  if (facts.SelectLimit == kUnlimitedRows) return std::nullopt;
  const char* side = isSource ? "source" : "target";
  const std::string consequence =
      isSource
          ? fmt::format("each read of the copy would return at most {} rows", facts.SelectLimit)
          : fmt::format("the clean-up would find at most {} of the project's old rows",
                        facts.SelectLimit);
  return fmt::format(
      "The {0} session's sql_select_limit is {1}, so {2}; remove sql_select_limit from the {0} "
      "string and the {0} server's global settings (SET GLOBAL sql_select_limit = DEFAULT)",
      side, facts.SelectLimit, consequence);
}

// Returns the first objection only, so a second one shows once the first is cured.
std::optional<std::string> targetSessionRefusal(const SideFacts& dst) {
  if (hasMode(dst.SqlMode, "EMPTY_STRING_IS_NULL")) {
    return std::string(
        "The target session's sql_mode has EMPTY_STRING_IS_NULL, so the source's empty texts "
        "would be stored as NULL; remove EMPTY_STRING_IS_NULL from the target session's sql_mode "
        "(the string's sql_mode or the server's global)");
  }
  if (!dst.Notes) {
    return std::string(
        "The target session's sql_notes is 0, so the target would neither count nor list the "
        "notes by which it tells of a value it cut; remove sql_notes from the target string and "
        "the target server's global settings (SET GLOBAL sql_notes = ON)");
  }
  return std::nullopt;
}

std::optional<std::string> paddedCharRefusal(const Table& table, const Column& column,
                                             const ColumnFacts& source, const ColumnFacts& target,
                                             const SideFacts& src) {
  // A CHAR target pads its values itself, so the blanks matter only for other types: "ab" from a
  // CHAR(5) would reach a VARCHAR with three blanks added.
  if (typeFamily(source.Type) != Family::Char || typeFamily(target.Type) == Family::Char) {
    return std::nullopt;
  }
  if (!hasMode(src.SqlMode, "PAD_CHAR_TO_FULL_LENGTH")) return std::nullopt;
  return fmt::format(
      "Source column {}.{} is {} and the source session's sql_mode has PAD_CHAR_TO_FULL_LENGTH, "
      "so its values would arrive padded with blanks to the full length; remove "
      "PAD_CHAR_TO_FULL_LENGTH from the source session's sql_mode (the string's sql_mode or the "
      "server's global)",
      table.Name, column.Name, source.Type);
}

std::optional<std::string> readingRefusal(const Table& table, const Column& column,
                                          const ColumnFacts& source, const ColumnFacts* target,
                                          const SideFacts& src, const SideFacts& dst) {
  if (!source.Charset) return std::nullopt;
  const std::string results = src.ResultsCharset ? canonicalCharset(*src.ResultsCharset) : "";
  // With no result set, or binary, the server sends the column's bytes unconverted, so the
  // column's own set describes them.
  const bool asStored = results.empty() || results == "binary";
  const std::string bytes = asStored ? canonicalCharset(*source.Charset) : results;
  // The client set is tested first, so it is the one named when both would be refused; an unset
  // one is passed over.
  for (auto [setting, value] : {std::pair{"character_set_client", &dst.ClientCharset},
                                std::pair{"character_set_connection", &dst.ConnectionCharset}}) {
    if (!*value || readsSame(bytes, canonicalCharset(**value), target)) continue;
    const std::string sent =
        asStored ? fmt::format("sends {}.{} as stored, in {}", table.Name, column.Name, bytes)
                 : fmt::format("sends its values in {} (character_set_results)", bytes);
    return fmt::format(
        "The target session's {} is {} where the source session {}, so the target would store "
        "other characters than the source's; use charset={} in the target string",
        setting, **value, sent, bytes);
  }
  return std::nullopt;
}

}  // namespace migration
