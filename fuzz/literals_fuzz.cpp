// Statements with their values interpolated, under each character set a
// connection can use and with and without NO_BACKSLASH_ESCAPES: a count of
// values other than the count of "?" is refused, and otherwise the text is the
// statement with each "?" replaced by a literal that, read as the server reads
// it (a multi-byte character whole, one byte after a backslash), gives back
// exactly the value. The client takes a handle's character set and the server's
// NO_BACKSLASH_ESCAPES only from a server, so the harness sets those two fields of
// the handle itself, as the login and each reply would.
#include <fmt/format.h>
#include <mysql.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "internal/literals.h"

namespace {

using fuzz::require;

// The character sets of the client's collations that a server takes for a client's text;
// ucs2, utf16, utf16le and utf32 it never does, so no statement is ever escaped in them.
constexpr const char* kCharsets[] = {
    "armscii8", "ascii",   "big5",    "binary", "cp1250", "cp1251",   "cp1256", "cp1257",
    "cp850",    "cp852",   "cp866",   "cp932",  "dec8",   "eucjpms",  "euckr",  "gb2312",
    "gbk",      "geostd8", "greek",   "hebrew", "hp8",    "keybcs2",  "koi8r",  "koi8u",
    "latin1",   "latin2",  "latin5",  "latin7", "macce",  "macroman", "sjis",   "swe7",
    "tis620",   "ujis",    "utf8mb3", "utf8mb4"};

MYSQL* handle() {
  static MYSQL* mysql = mysql_init(nullptr);
  return mysql;
}

// Reads the quoted literal at the front of `text` as the server does; sets `used` to its length.
std::optional<std::string> readLiteral(const MARIADB_CHARSET_INFO* cs, bool backslashes,
                                       std::string_view text, size_t& used) {
  if (text.empty() || text[0] != '\'') return std::nullopt;
  std::string value;
  const char* end = text.data() + text.size();
  for (size_t i = 1; i < text.size();) {
    const char* p = text.data() + i;
    if (cs->char_maxlen > 1 && cs->mb_valid != nullptr) {
      if (const unsigned n = cs->mb_valid(p, end); n > 1) {
        value.append(p, n);
        i += n;
        continue;
      }
    }
    const char c = *p;
    if (c == '\\' && backslashes) {
      if (i + 1 == text.size()) return std::nullopt;
      const char e = text[i + 1];
      switch (e) {
        case '0':
          value += '\0';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'b':
          value += '\b';
          break;
        case 'Z':
          value += '\032';
          break;
        case '%':
        case '_':
          value += '\\';
          value += e;
          break;
        default:
          value += e;
          break;
      }
      i += 2;
      continue;
    }
    if (c == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += '\'';
        i += 2;
        continue;
      }
      used = i + 1;
      return value;
    }
    value += c;
    ++i;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  fuzz::Bytes in(data);
  const char* name = kCharsets[in.pick(std::size(kCharsets))];
  const bool backslashes = in.pick(2) == 0;
  const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_name(name);
  require(cs != nullptr, "the client does not know a character set of its collations", name);
  MYSQL* mysql = handle();
  mysql->charset = cs;
  mysql->server_status = backslashes ? 0 : SERVER_STATUS_NO_BACKSLASH_ESCAPES;

  std::vector<std::string> texts;
  std::vector<values::Param> params;
  const size_t count = in.pick(5);
  texts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    switch (in.pick(4)) {
      case 0:
        params.push_back(values::Param::null());
        break;
      case 1:
        params.push_back(values::Param::of(values::UInt64{in.number(8)}));
        break;
      case 2:
        params.push_back(values::Param::of(values::Int64{static_cast<int64_t>(in.number(8))}));
        break;
      default: {
        texts.emplace_back(in.take(in.pick(64)));
        params.push_back(values::Param::of(std::string_view(texts.back())));
      }
    }
  }
  // The tool's statements are ASCII without quotes or backslashes, and no two of their "?"
  // touch: a quote beside a literal would join it, on the server as in this reading.
  std::string sql;
  for (char c : in.rest()) {
    if (c < 0x20 || c >= 0x7f || c == '\'' || c == '"' || c == '\\' || c == '`') continue;
    if (c == '?' && sql.ends_with('?')) sql += ' ';
    sql += c;
  }
  const size_t marks = static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));

  auto out = db::withLiterals(mysql, sql, params);
  if (marks != params.size()) {
    require(!out && out.error().message() ==
                        fmt::format("sql: expected {} arguments, got {}", marks, params.size()),
            "a wrong count of values was not refused", data);
    return;
  }
  require(out.has_value(), "a right count of values was refused", data);
  std::string_view text = *out;
  size_t next = 0;
  for (char c : sql) {
    if (c != '?') {
      require(!text.empty() && text.front() == c, "the statement's own text changed", data);
      text.remove_prefix(1);
      continue;
    }
    const values::Param& p = params[next++];
    switch (p.Kind) {
      case values::Param::Type::Null:
        require(text.starts_with("NULL"), "NULL not written as NULL", data);
        text.remove_prefix(4);
        break;
      case values::Param::Type::Unsigned:
      case values::Param::Type::Signed: {
        const std::string want = p.Kind == values::Param::Type::Unsigned
                                     ? fmt::format("{}", p.Unsigned)
                                     : fmt::format("{}", p.Signed);
        require(text.starts_with(want), "integer not written in decimal", data);
        text.remove_prefix(want.size());
        break;
      }
      case values::Param::Type::Text: {
        size_t used = 0;
        auto value = readLiteral(cs, backslashes, text, used);
        require(value.has_value(), "a text literal does not end where the server ends it", data);
        require(*value == p.Bytes, "a text literal reads back as other bytes", data);
        text.remove_prefix(used);
        break;
      }
    }
  }
  require(text.empty(), "text after the statement", data);
}
