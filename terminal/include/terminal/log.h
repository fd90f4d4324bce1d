// The log: one line per message on standard error, "YYYY/MM/DD HH:MM:SS "
// in local time before the message, a line feed added only when missing.
// Each line goes out in one write so lines never interleave, with the
// terminal's status line (terminal/progress.h) erased and held meanwhile.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// Writes one log line with the current local time.
void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Writes one log line and exits with status 1 at once, closing nothing.
[[noreturn]] void fatal(std::string_view message);

// Returns the line as logLine would write it at the given local time fields.
std::string formatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view message);

// The log prefix for code that may not call localtime (signal handlers): the
// UTC offset now and from its next change on are prepared beforehand, so the
// prefix is then made from a clock read and arithmetic alone. logLine keeps
// them current once that change has passed.
constexpr size_t kLogPrefixSize = 20;  // "YYYY/MM/DD HH:MM:SS "
void prepareSignalSafeClock(int64_t unixSeconds);
// Writes the prefix of the local time at `unixSeconds` at `out` and returns
// the end; async-signal-safe. Before any preparation it writes UTC.
char* writeLogPrefix(char* out, int64_t unixSeconds);

}  // namespace terminal
