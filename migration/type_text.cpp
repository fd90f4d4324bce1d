/*
 * Breaks a column's type text, such as bigint(20) unsigned, into a lower-cased name, arguments, a
 * sign flag and a family, and answers questions about range and precision from them. parseType
 * comes first; the helpers that take a TypeText read what it stored. ENUM and SET members keep
 * their quotes and escapes until unquotedMembers removes them.
 */
#include "internal/type_text.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "support/ascii_case.h"
#include "support/integers.h"

namespace migration {

TypeText parseType(std::string_view type) {
  TypeText out;
  size_t i = 0;
  while (i < type.size() && type[i] != '(' && type[i] != ' ') ++i;
  out.Name = support::asciiLowered(type.substr(0, i));
  if (i < type.size() && type[i] == '(') {
    std::string arg;
    bool quoted = false;
    for (++i; i < type.size(); ++i) {
      const char c = type[i];
      if (quoted) {
        // A quote inside a member is written twice.
        if (c == '\'' && i + 1 < type.size() && type[i + 1] == '\'') {
          // Both quotes are kept, so that unquotedMembers can undo the doubling itself.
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
        // Reached only outside quotes, so the comma in enum('a,b','c') stays inside the first
        // argument and two are stored, 'a,b' and 'c', quotes included.
        out.Args.push_back(arg);
        arg.clear();
        if (c == ')') break;
      } else {
        arg += c;
      }
    }
    ++i;
  }
  // Only the text after the arguments is searched, so a member called 'unsigned' does not count.
  // With no closing parenthesis i ends one past the size, where substr would throw; min prevents
  // that.
  out.Unsigned = support::asciiLowered(type.substr(std::min(i, type.size()))).find("unsigned") !=
                 std::string::npos;
  out.Kind = familyOf(out.Name);
  return out;
}

// Expects a lower-cased name, as parseType makes it; names not listed, such as inet6 and uuid,
// become Other.
Family familyOf(const std::string& name) {
  static const std::map<std::string_view, Family> kFamilies = {
      {"tinyint", Family::Integer},
      {"smallint", Family::Integer},
      {"mediumint", Family::Integer},
      {"int", Family::Integer},
      {"integer", Family::Integer},
      {"bigint", Family::Integer},
      {"decimal", Family::Decimal},
      {"numeric", Family::Decimal},
      {"float", Family::Float},
      {"double", Family::Double},
      {"real", Family::Double},
      {"bit", Family::Bit},
      {"char", Family::Char},
      {"varchar", Family::Text},
      {"tinytext", Family::Text},
      {"text", Family::Text},
      {"mediumtext", Family::Text},
      {"longtext", Family::Text},
      {"binary", Family::Binary},
      {"varbinary", Family::Bytes},
      {"tinyblob", Family::Bytes},
      {"blob", Family::Bytes},
      {"mediumblob", Family::Bytes},
      {"longblob", Family::Bytes},
      {"date", Family::Date},
      {"datetime", Family::DateTime},
      {"timestamp", Family::Timestamp},
      {"time", Family::Time},
      {"year", Family::Year},
      {"enum", Family::Enum},
      {"set", Family::Set},
  };
  auto found = kFamilies.find(name);
  return found == kFamilies.end() ? Family::Other : found->second;
}

Family typeFamily(std::string_view columnType) { return parseType(columnType).Kind; }

bool isFloatingPoint(Family family) { return family == Family::Float || family == Family::Double; }
bool isTextual(Family family) { return family == Family::Char || family == Family::Text; }
bool isBinary(Family family) { return family == Family::Binary || family == Family::Bytes; }
bool isTemporal(Family family) {
  return family == Family::Date || family == Family::DateTime || family == Family::Timestamp ||
         family == Family::Time || family == Family::Year;
}

// Integers up to 2^24 or 2^53 in magnitude are exact in the type; 0 means that it is not a
// floating-point type.
int significandBits(Family family) {
  if (family == Family::Float) return 24;
  if (family == Family::Double) return 53;
  return 0;
}

int significantDigits(Family family) {
  if (family == Family::Float) return 6;
  if (family == Family::Double) return 15;
  return 0;
}

// The fallbacks are the server's defaults: plain decimal is decimal(10,0), bit is bit(1) and
// datetime has no fraction digits.
int decimalPrecision(const TypeText& t) { return typeNumber(t.Args, 0, 10); }
int decimalScale(const TypeText& t) { return typeNumber(t.Args, 1, 0); }
int bitLength(const TypeText& t) { return typeNumber(t.Args, 0, 1); }
int binaryLength(const TypeText& t) { return typeNumber(t.Args, 0, 1); }
int fractionDigits(const TypeText& t) { return typeNumber(t.Args, 0, 0); }

int typeNumber(const std::vector<std::string>& args, size_t index, int fallback) {
  if (index >= args.size()) return fallback;
  return support::parseDecimal<int>(args[index], false).value_or(fallback);
}

// Names that are no integer types also get 4, so the family has to be checked before.
int integerBytes(const std::string& name) {
  if (name == "tinyint") return 1;
  if (name == "smallint") return 2;
  if (name == "mediumint") return 3;
  if (name == "bigint") return 8;
  return 4;
}

// For tinyint the span is 2^8 = 256, which gives -128 to 127, or 0 to 255 when unsigned.
std::pair<long double, long double> rangeOf(const TypeText& t) {
  const long double span = std::ldexp(1.0L, 8 * integerBytes(t.Name));
  if (t.Unsigned) return {0, span - 1};
  return {-span / 2, span / 2 - 1};
}

std::vector<std::string> unquotedMembers(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    std::string member;
    // Skips the opening and closing quote unseen, so the arguments must still be quoted: the bare
    // 10 of decimal(10,2) would come out empty.
    for (size_t i = 1; i + 1 < arg.size(); ++i) {
      const char c = arg[i];
      // The closing quote is never taken as next, so a quote or backslash that ends the member is
      // not paired with it: 'a\' yields a\.
      const char next = i + 2 < arg.size() ? arg[i + 1] : '\0';
      if (c == '\'' && next == '\'') {
        member += c;
        ++i;
      } else if (c == '\\' && (next == '\\' || next == '0' || next == 'n' || next == 'r')) {
        // The server writes these four bytes of a member as escapes, every other one as it is.
        member += next == '0' ? '\0' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
        ++i;
      } else {
        member += c;
      }
    }
    out.push_back(member);
  }
  return out;
}

}  // namespace migration
