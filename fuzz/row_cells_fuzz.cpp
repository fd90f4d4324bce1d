// A text row's cells decoded into the value kinds agree with the standard
// library's parsers: an integer column takes what from_chars reads whole (and a
// leading "+" for a signed one), a floating-point column what strtod/strtof read
// whole, to the same bits; a date-time with parseTime what the server writes,
// giving the fields the binary protocol would; everything else stays the bytes.
#include <mysql.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "internal/mysql_time_text.h"
#include "internal/rows_impl.h"
#include "support/quote.h"

namespace {

using fuzz::require;

// Decodes one text cell as a column type drawn from the input and compares the outcome with a
// second opinion. Two draws choose the column and the parseTime flag, and the remaining bytes are
// the cell's text. Integers are held against from_chars, floating-point values against strtof or
// strtod, and dates under parseTime against the date-time parser and writer; the other cells must
// be the input bytes themselves. Refusals are checked too, down to the wording of the message.
struct Column {
  enum_field_types Type;
  // Selects the 64-bit type an integer column is compared with.
  bool IsUnsigned;
};

// The types after the dates, TIME included, are expected to stay bytes even with parseTime set.
constexpr Column kColumns[] = {
    {MYSQL_TYPE_TINY, false},    {MYSQL_TYPE_SHORT, true},      {MYSQL_TYPE_INT24, false},
    {MYSQL_TYPE_LONG, true},     {MYSQL_TYPE_LONGLONG, false},  {MYSQL_TYPE_LONGLONG, true},
    {MYSQL_TYPE_YEAR, true},     {MYSQL_TYPE_FLOAT, false},     {MYSQL_TYPE_DOUBLE, false},
    {MYSQL_TYPE_DATE, false},    {MYSQL_TYPE_DATETIME, false},  {MYSQL_TYPE_TIMESTAMP, false},
    {MYSQL_TYPE_NEWDATE, false}, {MYSQL_TYPE_TIME, false},      {MYSQL_TYPE_VAR_STRING, false},
    {MYSQL_TYPE_BLOB, false},    {MYSQL_TYPE_NEWDECIMAL, false}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// T is the 64-bit type of the cell, not the width of the column, so "300" must be accepted for a
// TINY column.
template <class T>
void checkInteger(std::string_view text, bool accepted, const db::Cell& cell,
                  const std::string& message) {
  std::string_view digits = text;
  // from_chars takes a "-" but no "+"; the decoder takes either on a signed column.
  if constexpr (std::is_signed_v<T>) {
    // "+5" is compared as "5", but "+-5" keeps its plus so that from_chars refuses it; stripped,
    // it would read as -5.
    if (digits.starts_with('+') && !digits.substr(1).starts_with('-')) digits.remove_prefix(1);
  }
  T want{};
  const char* end = digits.data() + digits.size();
  const auto r = std::from_chars(digits.data(), end, want);
  // An empty text also leaves ptr at end, hence the extra test. On overflow from_chars still moves
  // ptr past all the digits, so whole stays true.
  const bool whole = r.ptr == end && !digits.empty();
  require(accepted == (whole && r.ec == std::errc()), "integer accepted unlike from_chars", text);
  if (accepted) {
    if constexpr (std::is_signed_v<T>) {
      require(cell.Kind == db::Cell::Type::Signed && cell.Signed == want, "signed value differs",
              text);
    } else {
      require(cell.Kind == db::Cell::Type::Unsigned && cell.Unsigned == want,
              "unsigned value differs", text);
    }
    return;
  }
  const std::string kind = std::is_signed_v<T> ? "int64" : "uint64";
  // "99999999999999999999" is out of range for both types; with an "x" appended it is no longer
  // read whole and counts as invalid syntax.
  const std::string reason =
      whole && r.ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
  // The message quotes the text as it came, including a plus removed above.
  require(message == "converting " + support::quote(text) + " to " + kind + ": " + reason,
          "integer refusal names the wrong reason", text);
}

// The caller passes value even for a refused cell; it is looked at only when accepted is true.
template <class T>
void checkFloating(std::string_view text, bool accepted, T value, const std::string& message) {
  // A NUL inside the text is copied too; strtod stops there, so end falls short and the text does
  // not count as whole.
  const std::string copy(text);  // strtod wants a terminated text
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  // A float is read by strtof directly, because rounding to double first and then to float can
  // give a different last bit.
  const T want = std::is_same_v<T, float> ? std::strtof(copy.c_str(), &end)
                                          : static_cast<T>(std::strtod(copy.c_str(), &end));
  const bool whole = end == copy.c_str() + copy.size() && !copy.empty();
  const bool outOfRange = errno == ERANGE;
  if (accepted) {
    require(whole, "floating-point text accepted with bytes strtod does not read", text);
    // Comparing bytes tells -0 from 0, which == would not; NaNs are matched separately, whatever
    // their payload.
    require(
        (std::isnan(value) && std::isnan(want)) || std::memcmp(&value, &want, sizeof value) == 0,
        "floating-point value differs from strtod's", text);
    return;
  }
  const std::string type = std::is_same_v<T, float> ? "float" : "double";
  require(message == "invalid " + type + " value " + support::quote(text),
          "floating-point refusal worded unlike the others", text);
  // What C reads but from_chars does not: space or "+" in front, hexadecimal, and values
  // beyond the type's range, which a server never sends.
  const char first = copy.empty() ? '\0' : copy[0];
  // strchr also finds the terminator, so an empty text counts as cOnly; that changes nothing, as
  // it is not whole either.
  const bool cOnly = first == '+' || std::strchr(" \t\n\v\f\r", first) != nullptr ||
                     copy.find_first_of("xX") != std::string::npos || outOfRange;
  // Runs one way: a refused number that strtod reads whole must fall under an exception, as
  // "0x10", "+1" and "1e400" do.
  require(!whole || cOnly, "a number strtod reads whole was refused", text);
}

void checkDateTime(std::string_view text, bool accepted, const db::Cell& cell,
                   const std::string& message) {
  MYSQL_TIME t;
  const bool form = db::parseDateTimeText(text, t);
  // Acceptance must match the shared parser, which checks the form "date or date with time".
  require(accepted == form, "date-time accepted unlike the server's text", text);
  if (!accepted) {
    require(message == "invalid time value " + support::quote(text),
            "date-time refusal worded unlike the others", text);
    return;
  }
  require(cell.Kind == db::Cell::Type::Time, "date-time not a time value", text);
  // The binary protocol's fields for the same value, written as the text protocol does.
  std::string back;
  const values::WallTime& w = cell.Wall;
  // Rebuilds the client's structure from the cell's wall time, so a field decoded wrongly shows up
  // as a different text.
  MYSQL_TIME fields{};
  fields.year = static_cast<unsigned>(w.Year);
  fields.month = static_cast<unsigned>(w.Month);
  fields.day = static_cast<unsigned>(w.Day);
  fields.hour = static_cast<unsigned>(w.Hour);
  fields.minute = static_cast<unsigned>(w.Minute);
  fields.second = static_cast<unsigned>(w.Second);
  fields.second_part = w.Micros;
  const bool dateOnly = text.size() == 10;
  // The number of decimals comes from the text's length: 26 characters give 6, while 10 or 19 give
  // 0.
  db::appendDateTimeText(back, fields, dateOnly ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME,
                         text.size() > 20 ? static_cast<unsigned>(text.size() - 20) : 0);
  require(back == text, "the time value's fields do not write the server's text", text);
  for (size_t i = 0; i < text.size(); ++i) {
    require(isDigit(text[i]) || std::strchr("- :.", text[i]) != nullptr, "odd byte accepted", text);
  }
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  fuzz::Bytes in(data);
  const Column column = kColumns[in.pick(std::size(kColumns))];
  const bool parseTime = in.pick(2) == 1;
  // The rest is taken after both draws, so the first bytes of the input steer the case and do not
  // reach the decoder.
  const std::string_view text = in.rest();
  const db::ColumnInfo info{"c", column.Type, column.IsUnsigned, 0};
  db::Cell cell;
  const auto status = db::textCell(text, info, parseTime, cell);
  const bool accepted = static_cast<bool>(status);
  // The error is asked for only after a refusal; an accepted cell has none.
  const std::string message = accepted ? "" : status.error().message();

  switch (column.Type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      if (column.IsUnsigned) {
        checkInteger<uint64_t>(text, accepted, cell, message);
      } else {
        checkInteger<int64_t>(text, accepted, cell, message);
      }
      return;
    case MYSQL_TYPE_FLOAT:
      // The kind is settled before the next line reads cell.Float as the decoded value.
      if (accepted) require(cell.Kind == db::Cell::Type::Float, "float not a float", text);
      checkFloating<float>(text, accepted, cell.Float, message);
      return;
    case MYSQL_TYPE_DOUBLE:
      if (accepted) require(cell.Kind == db::Cell::Type::Double, "double not a double", text);
      checkFloating<double>(text, accepted, cell.Double, message);
      return;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_NEWDATE:
      // Without parseTime a date leaves the switch and has to pass the bytes check below,
      // malformed or not.
      if (parseTime) {
        checkDateTime(text, accepted, cell, message);
        return;
      }
      break;
    default:
      break;
  }
  // Equal data pointers mean the cell refers to the caller's text and holds no copy, so the text
  // must outlive the cell. Refusal is not allowed here for any content.
  require(accepted && cell.Kind == db::Cell::Type::Bytes && cell.Bytes.data() == text.data() &&
              cell.Bytes.size() == text.size(),
          "a column read as bytes is not exactly its text", text);
}
