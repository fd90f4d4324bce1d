#include "internal/mysql_time_text.h"

#include "support/date_time_text.h"
#include "support/digits.h"

namespace db {

using support::appendDigits;
using support::readDigits;

namespace {

// Cuts rather than rounds: 250000 micros at 2 decimals become six digits, of which ".25" is kept.
// A count of 0 or above 6 adds nothing, not even the point.
void appendFraction(std::string& out, unsigned long micros, unsigned int decimals) {
  if (decimals == 0 || decimals > 6) return;
  char digits[6];
  support::writeDigits(digits, micros, 6);
  out.push_back('.');
  out.append(digits, decimals);
}

}  // namespace

// The sign is dropped, so this suits dates but not a TIME, which can be negative.
values::WallTime wallTimeOf(const MYSQL_TIME& t) {
  return {static_cast<int>(t.year),
          static_cast<int>(t.month),
          static_cast<int>(t.day),
          static_cast<int>(t.hour),
          static_cast<int>(t.minute),
          static_cast<int>(t.second),
          static_cast<uint32_t>(t.second_part)};
}

void appendDateTimeText(std::string& out, const MYSQL_TIME& t, enum_field_types type,
                        unsigned int decimals) {
  const support::DateTimeFields fields{t.year, t.month, t.day, t.hour, t.minute, t.second};
  char text[support::kMaxDateTimeText];
  if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) {
    out.append(text, support::writeDate(text, fields));
    return;
  }
  out.append(text, support::writeDateTime(text, fields));
  appendFraction(out, t.second_part, decimals);
}

void appendTimeText(std::string& out, const MYSQL_TIME& t, unsigned int decimals) {
  if (t.neg) out.push_back('-');
  // Days fold into the hours: 34 days and 22 hours give 838.
  appendDigits(out, static_cast<uint64_t>(t.day) * 24 + t.hour, 2);
  out.push_back(':');
  appendDigits(out, t.minute, 2);
  out.push_back(':');
  appendDigits(out, t.second, 2);
  appendFraction(out, t.second_part, decimals);
}

bool parseDateTimeText(std::string_view s, MYSQL_TIME& t) {
  t = MYSQL_TIME{};
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!readDigits(s, 0, 4, t.year) || !readDigits(s, 5, 2, t.month) ||
      !readDigits(s, 8, 2, t.day)) {
    return false;
  }
  if (s.size() == 10) return true;
  if (s.size() < 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  if (!readDigits(s, 11, 2, t.hour) || !readDigits(s, 14, 2, t.minute) ||
      !readDigits(s, 17, 2, t.second)) {
    return false;
  }
  if (s.size() == 19) return true;
  // The length is above 19 here, so s[19] exists; the point needs one to six digits after it.
  if (s[19] != '.' || s.size() == 20 || s.size() > 26) return false;
  unsigned int frac = 0;
  size_t digits = s.size() - 20;
  if (!readDigits(s, 20, digits, frac)) return false;
  // ".25" reads as 25 from two digits, and four rounds of this make it 250000.
  for (size_t i = digits; i < 6; ++i) frac *= 10;
  t.second_part = frac;
  return true;
}

}  // namespace db
