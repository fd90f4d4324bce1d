/*
 * Compares two COLUMN_TYPE texts and yields either nothing or the reason why the target would
 * change values of the source. Each text is split into a lower-case name, an argument list and an
 * unsigned flag, and the name picks a family. definitionChange settles equal texts and pairs of
 * different families first, so the per-family rules may assume that both sides share a family.
 * Nothing is kept between calls but a constant lookup table.
 */
#include "migration/column_types.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "migration/ascii_case.h"
#include "support/integers.h"

namespace migration {
namespace {

// A COLUMN_TYPE text taken apart: "decimal(10,2) unsigned" is decimal, ["10", "2"], unsigned.
struct TypeText {
  std::string Name;
  std::vector<std::string> Args;  // the parenthesised list, members of ENUM and SET still quoted
  bool Unsigned = false;
};

// Scans once from left to right: the name up to '(' or a blank, then the list, then the rest for
// the unsigned flag. The quote state matters because a comma or parenthesis inside an ENUM or SET
// member belongs to it: "enum('a,b','c')" gives the two arguments 'a,b' and 'c', not three.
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
          // Both quotes are kept, so members stay as written and two lists can be compared as
          // text.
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
  // Searching only behind the list keeps a member that contains "unsigned" from setting the flag.
  // A list that never closes leaves i one past the end, where substr would throw, hence the clamp.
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

// The server writes lengths and precisions as plain decimals; `fallback` is the type's default.
uint64_t number(const std::vector<std::string>& args, size_t index, uint64_t fallback) {
  if (index >= args.size()) return fallback;
  return support::parseDecimal<uint64_t>(args[index], false).value_or(fallback);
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
  // Equal signedness needs only as many bytes. Otherwise int unsigned fits a signed bigint, since
  // 8 > 4, but not a signed int, since 4 > 4 is false.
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
  // The argument of YEAR is a display width, not a count of fractional digits, so year(4) into
  // year must leave before the comparison below.
  if (s.Name == "date" || s.Name == "year") return std::nullopt;
  // A missing argument means 0 digits: datetime(6) into datetime compares 0 < 6 and is refused.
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
      // The digits before the point, precision minus scale, need room as well as those after it.
      // From decimal(10,2), decimal(12,3) offers 9 against 8 and passes, while decimal(9,2) offers
      // 7 and fails. The min keeps the unsigned subtraction from wrapping.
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
      // Lengths are not compared here: a shorter target is left to the condition the server raises
      // when a value does not fit.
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
      // Equal member lists have already returned in definitionChange, so the lists differ here, be
      // it only in order or by an added member.
      return std::string("its ENUM members differ from the source's");
    case Family::Set:
      return std::string("its SET members differ from the source's");
    case Family::Other:
      return std::string("it is another type");
  }
  return std::nullopt;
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
  // Other gathers unrelated types, so sharing it proves nothing and the names must match too:
  // inet6 into inet4 is refused here.
  if (familyOf(t.Name) != family || (family == Family::Other && s.Name != t.Name)) {
    return std::string("it is another kind of type, into which values are converted");
  }
  // The texts can still differ outside the list, for instance in the case of the word ENUM; equal
  // members in equal order are enough.
  if ((family == Family::Enum || family == Family::Set) && s.Args == t.Args) return std::nullopt;
  return sameFamilyChange(family, s, t);
}

std::string typeName(std::string_view columnType) { return parseType(columnType).Name; }

}  // namespace migration
