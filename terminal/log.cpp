#include "terminal/log.h"

#include <date/date.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "support/date_time_text.h"
#include "support/digits.h"
#include "support/quote.h"
#include "support/write_all.h"
#include "terminal/progress.h"

namespace terminal {
namespace {

// A message may quote what a server or a stored value said. Written raw, a
// line feed there could print a dated line of its own, an escape sequence
// could move the operator's cursor and a bidirectional or invisible character
// could make the line read other than it is, so whatever quoting escapes is
// escaped here too, in the same form. Double quotes and backslashes stay as
// they are: the log does not quote.
void appendVisible(std::string& out, std::string_view message) {
  while (!message.empty()) {
    char32_t cp = 0;
    const size_t len = support::decodeUtf8(message, cp);
    if (len == 0) {
      const auto byte = static_cast<unsigned char>(message[0]);
      out += "\\x";
      out.push_back(support::hexDigit(byte >> 4));
      out.push_back(support::hexDigit(byte));
      message.remove_prefix(1);
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (support::printable(cp)) {
      out.append(message.substr(0, len));
    } else {
      support::appendEscape(out, cp);
    }
    message.remove_prefix(len);
  }
}

long utcOffsetAt(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

// The local offsets around the next change; two slots, so a signal handler
// never reads one half-written: the inactive one is filled, then published.
struct ClockOffsets {
  int64_t ChangeAt;  // first second of the later offset
  long Before;
  long After;
};
ClockOffsets clockSlots[2] = {{std::numeric_limits<int64_t>::max(), 0, 0},
                              {std::numeric_limits<int64_t>::max(), 0, 0}};
std::atomic<int> activeClockSlot{0};
std::atomic<int64_t> clockChangeAt{std::numeric_limits<int64_t>::max()};
std::atomic<bool> clockPrepared{false};

}  // namespace

void prepareSignalSafeClock(int64_t unixSeconds) {
  constexpr int64_t kDay = 86'400;
  // Zones change their offset at most a few times a year; past this horizon the
  // next log line prepares afresh.
  constexpr int kHorizonDays = 400;
  const long before = utcOffsetAt(static_cast<std::time_t>(unixSeconds));
  ClockOffsets next{std::numeric_limits<int64_t>::max(), before, before};
  int64_t low = unixSeconds;
  for (int day = 1; day <= kHorizonDays; ++day) {
    int64_t high = unixSeconds + day * kDay;
    if (utcOffsetAt(static_cast<std::time_t>(high)) == before) {
      low = high;
      continue;
    }
    // The offset differs at `high` and not at `low`: find the first second that differs.
    while (high - low > 1) {
      int64_t mid = low + (high - low) / 2;
      (utcOffsetAt(static_cast<std::time_t>(mid)) == before ? low : high) = mid;
    }
    next = {high, before, utcOffsetAt(static_cast<std::time_t>(high))};
    break;
  }
  if (next.ChangeAt == std::numeric_limits<int64_t>::max()) next.ChangeAt = low;
  const int slot = 1 - activeClockSlot.load();
  clockSlots[slot] = next;
  activeClockSlot.store(slot);
  clockChangeAt.store(next.ChangeAt);
  clockPrepared.store(true);
}

char* writeLogPrefix(char* out, int64_t unixSeconds) {
  const ClockOffsets& offsets = clockSlots[activeClockSlot.load()];
  const int64_t local =
      unixSeconds + (unixSeconds < offsets.ChangeAt ? offsets.Before : offsets.After);
  const int64_t dayNumber = local >= 0 ? local / 86'400 : (local - 86'399) / 86'400;
  const int64_t second = local - dayNumber * 86'400;
  const date::year_month_day ymd{date::sys_days{date::days{dayNumber}}};
  const auto secondOfDay = static_cast<uint32_t>(second);
  char* p =
      support::writeDateTime(out,
                             {static_cast<uint32_t>(static_cast<int>(ymd.year())),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60},
                             '/');
  *p++ = ' ';
  return p;
}

std::string formatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view message) {
  char prefix[support::kMaxDateTimeText + 1];
  char* end = support::writeDateTime(
      prefix,
      {static_cast<uint32_t>(year), static_cast<uint32_t>(month), static_cast<uint32_t>(day),
       static_cast<uint32_t>(hour), static_cast<uint32_t>(minute), static_cast<uint32_t>(second)},
      '/');
  *end++ = ' ';
  std::string line(prefix, end);
  // One line feed at the very end is the line's own end; any other is part of the message.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  appendVisible(line, message);
  line.push_back('\n');
  return line;
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (clockPrepared.load() && now >= clockChangeAt.load()) prepareSignalSafeClock(now);
  std::string line = formatLogLine(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec, message);
  holdStatusLine();
  support::writeAll(STDERR_FILENO, line);
  releaseStatusLine();
}

void fatal(std::string_view message) {
  logLine(message);
  std::_Exit(1);
}

}  // namespace terminal
