// The table of printable code points against the Unicode character database that it is made
// from (scripts/printable-table), and quoting and the log escaping the same characters.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/quote.h"
#include "terminal/log.h"
#include "tests/support/utf8.h"

namespace terminal {
namespace {

using support::printable;
using support::quote;

constexpr char kUnicodeData[] = "/usr/share/unicode/UnicodeData.txt";
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Whether each code point prints by the database: a general category starting with L, M, N, P
// or S, or the ASCII space. Unlisted code points are unassigned.
std::vector<bool> printableByDatabase(std::ifstream& in) {
  std::vector<bool> printable(kLastCodePoint + 1, false);
  std::string line;
  char32_t rangeStart = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      size_t semicolon = line.find(';', start);
      fields.push_back(line.substr(start, semicolon - start));
      if (semicolon == std::string::npos) break;
      start = semicolon + 1;
    }
    if (fields.size() < 3) continue;
    const auto cp = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
    const std::string& name = fields[1];
    if (name.ends_with(", First>")) {
      rangeStart = cp;
      continue;
    }
    const char32_t first = name.ends_with(", Last>") ? rangeStart : cp;
    const bool prints = std::string_view("LMNPS").find(fields[2][0]) != std::string_view::npos;
    for (char32_t c = first; c <= cp; ++c) printable[c] = prints || c == ' ';
  }
  return printable;
}

TEST(Printable, IsWhatTheUnicodeDatabaseSays) {
  std::ifstream in(kUnicodeData);
  ASSERT_TRUE(in) << kUnicodeData << " is missing: install unicode-data (scripts/deps)";
  const std::vector<bool> want = printableByDatabase(in);
  int wrong = 0;
  for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
    if (printable(cp) != want[cp] && ++wrong <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << " printable("
                    << printable(cp) << ") but the database says " << want[cp]
                    << " (run scripts/printable-table)";
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Printable, TheLogEscapesWhatQuotingEscapesInTheSameForm) {
  for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // no UTF-8 form: a byte escape each
    if (cp == '\n' || cp == '"' || cp == '\\') continue;
    const std::string text = testsupport::utf8(cp);
    const std::string quoted = quote(text);
    const std::string body = quoted.substr(1, quoted.size() - 2);
    const std::string line = formatLogLine(2026, 1, 2, 3, 4, 5, text);
    const std::string logged = line.substr(20, line.size() - 21);
    if (body == text) {
      EXPECT_EQ(logged, text) << "U+" << std::hex << static_cast<unsigned>(cp);
    } else if (cp >= 0x80) {
      EXPECT_EQ(logged, body) << "U+" << std::hex << static_cast<unsigned>(cp);
    } else {
      EXPECT_NE(logged, text) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace terminal
