// The server's date-time texts: parseDateTimeText accepts exactly
// YYYY-MM-DD[ HH:MM:SS[.f{1,6}]] and writing what it read gives the text back;
// fields as the binary protocol delivers them, written and read again, come back
// (the fraction cut to the column's digits); a TIME's text is [-]H..H:MM:SS[.f].
#include <fmt/format.h>
#include <mysql.h>

#include <string>

#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "internal/mysql_time_text.h"

namespace {

// Checks the date-time parser and the two text writers against expectations worked out here
// independently. The first draw from the input picks one of three checks: raw text through the
// parser and back, drawn date-time fields through the writer and back, or drawn TIME fields
// through their writer alone. The checks share no state; each passes its conditions to
// fuzz::require with a message and the input concerned.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks neither the bounds nor the characters, so the caller must know that the range holds
// digits. With "2024-07-09", position 5 and width 2 it computes 0, then 0 * 10 + 7 = 7.
unsigned digitsAt(std::string_view s, size_t pos, size_t width) {
  unsigned v = 0;
  for (size_t i = pos; i < pos + width; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  return v;
}

// The form the text protocol uses, written out position by position.
bool hasServerForm(std::string_view s) {
  constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd.dddddd";
  // The sizes are a date, a date with time, and 1 to 6 fraction digits; 20 would be a bare
  // trailing point. The limit of 26 also keeps kPattern[i] in bounds.
  if (s.size() != 10 && s.size() != 19 && (s.size() < 21 || s.size() > 26)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Form only, not the calendar: "2024-99-99" passes.
    if (kPattern[i] == 'd' ? !isDigit(s[i]) : s[i] != kPattern[i]) return false;
  }
  return true;
}

void checkText(std::string_view text) {
  MYSQL_TIME t;
  const bool accepted = db::parseDateTimeText(text, t);
  // Must precede the reads below: after it, an accepted text is known to have digits at the fixed
  // positions.
  fuzz::require(accepted == hasServerForm(text), "accepted a text not of the server's form", text);
  if (!accepted) return;
  fuzz::require(t.year == digitsAt(text, 0, 4) && t.month == digitsAt(text, 5, 2) &&
                    t.day == digitsAt(text, 8, 2),
                "date fields differ from the digits", text);
  const bool dateOnly = text.size() == 10;
  // 20 is the 19 characters up to the seconds plus the point, so a text of 23 has 3 decimals.
  const unsigned decimals = text.size() > 20 ? static_cast<unsigned>(text.size() - 20) : 0;
  std::string back;
  db::appendDateTimeText(back, t, dateOnly ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME, decimals);
  fuzz::require(back == text, "writing what was read does not give the text", text);
  const values::WallTime w = db::wallTimeOf(t);
  fuzz::require(w.Year == static_cast<int>(t.year) && w.Hour == static_cast<int>(t.hour) &&
                    w.Second == static_cast<int>(t.second) && w.Micros == t.second_part,
                "wallTimeOf changed a field", text);
}

// Fields in the ranges the server's binary protocol delivers.
void checkFields(std::string_view input, fuzz::Bytes& in) {
  MYSQL_TIME t{};
  t.year = static_cast<unsigned>(in.inRange(0, 9999));
  // Month and day may be 0, as in MySQL's zero dates, and the day is drawn without regard to the
  // month.
  t.month = static_cast<unsigned>(in.inRange(0, 12));
  t.day = static_cast<unsigned>(in.inRange(0, 31));
  t.hour = static_cast<unsigned>(in.inRange(0, 23));
  t.minute = static_cast<unsigned>(in.inRange(0, 59));
  t.second = static_cast<unsigned>(in.inRange(0, 59));
  t.second_part = static_cast<unsigned long>(in.inRange(0, 999999));
  const auto decimals = static_cast<unsigned>(in.inRange(0, 6));
  const bool date = in.pick(2) == 0;
  t.time_type = date ? MYSQL_TIMESTAMP_DATE : MYSQL_TIMESTAMP_DATETIME;

  std::string text;
  db::appendDateTimeText(text, t, date ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME, decimals);
  std::string want = fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
  // A date still carries the time fields drawn above; they must not show in its text.
  if (!date) {
    want += fmt::format(" {:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    // The fraction is cut, not rounded: 129999 with 2 decimals gives ".129999", of which 3
    // characters remain, ".12".
    if (decimals > 0) want += fmt::format(".{:06}", t.second_part).substr(0, decimals + 1);
  }
  fuzz::require(text == want, "binary fields written other than the server writes them", input);

  MYSQL_TIME back;
  fuzz::require(db::parseDateTimeText(text, back), "own text refused", input);
  // Clears the digits the text dropped: 123456 with 2 decimals is divided four times to 12, then
  // multiplied back to 120000.
  unsigned long cut = t.second_part;
  for (unsigned i = decimals; i < 6; ++i) cut /= 10;
  for (unsigned i = decimals; i < 6; ++i) cut *= 10;
  fuzz::require(back.year == t.year && back.month == t.month && back.day == t.day,
                "date fields did not come back", input);
  if (!date) {
    fuzz::require(back.hour == t.hour && back.minute == t.minute && back.second == t.second &&
                      back.second_part == (decimals > 0 ? cut : 0),
                  "time fields did not come back", input);
  }
}

void checkTime(std::string_view input, fuzz::Bytes& in) {
  MYSQL_TIME t{};
  // A TIME spans -838:59:59.999999 to 838:59:59.999999; the client splits its hours into days.
  const auto hours = static_cast<unsigned>(in.inRange(0, 838));
  // The largest value, 838 hours, becomes day 34 and hour 22; the writer has to join them again.
  t.day = hours / 24;
  t.hour = hours % 24;
  t.minute = static_cast<unsigned>(in.inRange(0, 59));
  t.second = static_cast<unsigned>(in.inRange(0, 59));
  t.second_part = static_cast<unsigned long>(in.inRange(0, 999999));
  t.neg = in.pick(2) == 1;
  t.time_type = MYSQL_TIMESTAMP_TIME;
  const auto decimals = static_cast<unsigned>(in.inRange(0, 6));
  std::string text;
  db::appendTimeText(text, t, decimals);
  // Two digits are the minimum width for hours, not a limit: 7 gives "07" and 838 stays "838". The
  // sign follows the flag even when all fields are zero.
  std::string want =
      fmt::format("{}{:02}:{:02}:{:02}", t.neg ? "-" : "", hours, t.minute, t.second);
  if (decimals > 0) want += fmt::format(".{:06}", t.second_part).substr(0, decimals + 1);
  fuzz::require(text == want, "TIME written other than the server writes it", input);
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  fuzz::Bytes in(data);
  switch (in.pick(3)) {
    case 0:
      checkText(in.rest());
      break;
    case 1:
      // The whole input goes along for the failure report, because the reader has already consumed
      // part of it.
      checkFields(data, in);
      break;
    default:
      checkTime(data, in);
      break;
  }
}
