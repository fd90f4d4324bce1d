#include "internal/literals.h"

#include <algorithm>

#include "internal/mysql_errors.h"
#include "support/digits.h"

namespace db {
namespace {

void appendLiteral(MYSQL* mysql, std::string& out, const values::Param& p) {
  switch (p.Kind) {
    case values::Param::Type::Null:
      out += "NULL";
      break;
    case values::Param::Type::Unsigned:
      support::appendDigits(out, p.Unsigned);
      break;
    case values::Param::Type::Signed:
      support::appendSignedDigits(out, p.Signed);
      break;
    case values::Param::Type::Text: {
      size_t start = out.size();
      // Room for the worst case: every byte escaped to two, both quotes and the terminating NUL
      // the library writes. For a'b that is 9 bytes; the escape returns 4, and the text ends as 6
      // with its quotes.
      out.resize(start + 2 * p.Bytes.size() + 3);
      out[start] = '\'';
      unsigned long n =
          mysql_real_escape_string(mysql, out.data() + start + 1, p.Bytes.data(), p.Bytes.size());
      out.resize(start + 1 + n);
      out.push_back('\'');
      break;
    }
  }
}

}  // namespace

support::Result<std::string> withLiterals(MYSQL* mysql, std::string_view sql,
                                          std::span<const values::Param> params) {
  size_t expected = static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
  RETURN_IF_ERROR(checkArgumentCount(expected, params.size()));
  std::string out;
  size_t bytes = sql.size();
  for (const values::Param& p : params)
    bytes += p.Kind == values::Param::Type::Text ? 2 * p.Bytes.size() + 3 : 21;
  out.reserve(bytes);
  size_t next = 0;
  for (char c : sql) {
    if (c == '?') {
      appendLiteral(mysql, out, params[next++]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace db
