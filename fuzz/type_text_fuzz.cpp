// A COLUMN_TYPE text as a server reports it, taken apart: any bytes parse into a name and
// arguments without a crash, and the judgements over them end; the arguments are the text
// between the parentheses, comma for comma; a member quoted as the server quotes it comes back
// as the member. The input is parsed as it is, then as the ENUM and the SET of the members it
// holds (separated by 0xff bytes), which must come back one for one, and which an identical
// target column must take whole.
#include <string>
#include <vector>

#include "fuzz/driver.h"
#include "internal/bound_value.h"
#include "internal/target_judgement.h"
#include "internal/type_text.h"
#include "support/ascii_case.h"

namespace {

using fuzz::require;
using migration::ValueKind;

// A member as the server writes it inside COLUMN_TYPE.
std::string quotedAsServer(std::string_view member) {
  std::string out = "'";
  for (char c : member) {
    switch (c) {
      case '\'':
        out += "''";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "'";
}

// Whether `arg` is a member in the server's quoting: quotes only doubled, a backslash only
// before one of the four bytes it escapes, none of those bytes bare.
bool serverQuoted(std::string_view arg) {
  if (arg.size() < 2 || arg.front() != '\'' || arg.back() != '\'') return false;
  const std::string_view inner = arg.substr(1, arg.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '\0' || c == '\n' || c == '\r') return false;
    if (c != '\'' && c != '\\') continue;
    if (i + 1 == inner.size()) return false;
    const char next = inner[++i];
    if (c == '\'' && next != '\'') return false;
    if (c == '\\' && next != '\\' && next != '0' && next != 'n' && next != 'r') return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
  return out;
}

constexpr ValueKind kKinds[] = {ValueKind::UInt64, ValueKind::Int64, ValueKind::NullableInt32,
                                ValueKind::Text, ValueKind::NullableText};

// Parses `text` and runs every judgement over it; none may crash.
migration::TypeText parsedAndJudged(std::string_view text) {
  const migration::TypeText type = migration::parseType(text);
  migration::familyOf(type.Name);
  migration::integerRange(text);
  for (ValueKind kind : kKinds) {
    for (bool normalised : {false, true}) {
      const migration::BoundValue bound = migration::boundValue(text, kind, normalised, true);
      migration::judgeTarget(bound, text);
      migration::judgeTarget(bound, "int(11)");
      migration::judgeTarget(bound, "enum('a','7')");
    }
  }
  migration::judgeTarget(migration::boundInteger(-1, 1e30L), text);
  return type;
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  const migration::TypeText type = parsedAndJudged(data);
  size_t nameEnd = 0;
  while (nameEnd < data.size() && data[nameEnd] != '(' && data[nameEnd] != ' ') ++nameEnd;
  require(type.Name == support::asciiLowered(data.substr(0, nameEnd)), "name differs", data);
  if (nameEnd < data.size() && data[nameEnd] == '(') {
    require(data.substr(nameEnd + 1).starts_with(joined(type.Args)),
            "arguments are not the text between the parentheses", data);
  } else {
    require(type.Args.empty(), "arguments without parentheses", data);
  }
  const std::vector<std::string> members = migration::unquotedMembers(type.Args);
  require(members.size() == type.Args.size(), "a member lost", data);
  for (size_t i = 0; i < members.size(); ++i) {
    if (serverQuoted(type.Args[i])) {
      require(quotedAsServer(members[i]) == type.Args[i], "a member does not quote back", data);
    }
  }

  std::vector<std::string> wanted;
  for (size_t start = 0;;) {
    const size_t end = data.find('\xff', start);
    wanted.emplace_back(data.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<std::string> quoted;
  for (const std::string& member : wanted) quoted.push_back(quotedAsServer(member));
  for (const char* name : {"enum", "set"}) {
    const std::string text = std::string(name) + "(" + joined(quoted) + ")";
    const migration::TypeText built = parsedAndJudged(text);
    require(built.Name == name, "the type's name is lost", data);
    require(built.Args == quoted, "the members' quoted texts differ", data);
    require(migration::unquotedMembers(built.Args) == wanted, "the members come back changed",
            data);
    const migration::BoundValue bound = migration::boundValue(text, ValueKind::Text, false, true);
    require(!migration::judgeTarget(bound, text).Why, "an identical column is refused", data);
  }
}
