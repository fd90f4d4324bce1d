// formatTimestamp either passes the text through or gives exactly
// YYYY-MM-DD HH:MM:SS, keeping the date, and leaves its own output alone.
#include <string>

#include "fuzz/driver.h"
#include "values/time_value.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasNormalForm(std::string_view s) {
  if (s.size() != 19) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? !isDigit(s[i]) : s[i] != want) return false;
  }
  return true;
}

}  // namespace

void fuzz::checkInput(std::string_view text) {
  const std::string out = values::formatTimestamp(text);
  if (out != text) {
    require(hasNormalForm(out), "rewritten text is not YYYY-MM-DD HH:MM:SS", text);
    require(text.substr(0, 10) == std::string_view(out).substr(0, 10), "date changed", text);
    require(text.size() >= 19, "rewrote a text too short to be a date-time with a zone", text);
  }
  require(values::formatTimestamp(out) == out, "not idempotent on its own output", text);

  // The buffer form may be handed a view of its own output buffer.
  std::string buffer(text);
  values::formatTimestampInto(buffer, buffer);
  require(buffer == out, "formatTimestampInto on its own buffer differs", text);
}
