#include "internal/param_binds.h"

#include "internal/mysql_errors.h"

namespace db {

using support::Status;

Status ParamBinds::apply(MYSQL_STMT* stmt, std::span<const values::Param> params) {
  if (update(params) && mysql_stmt_bind_param(stmt, Binds.data()) != 0) {
    Bound = false;
    return clientStmtError(stmt);
  }
  return support::ok();
}

bool ParamBinds::update(std::span<const values::Param> params) {
  const size_t n = params.size();
  bool rebind = !Bound;
  if (!Bound) {
    Binds.assign(n, MYSQL_BIND{});
    Lengths.assign(n, 0);
    Nulls.assign(n, 0);
    Integers.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      Binds[i].buffer_type = MYSQL_TYPE_NULL;
      Binds[i].length = &Lengths[i];
      Binds[i].is_null = &Nulls[i];
    }
    Bound = true;
  }
  auto setType = [&](MYSQL_BIND& b, enum_field_types type, void* buffer, my_bool isUnsigned) {
    if (b.buffer_type == type && b.buffer == buffer && b.is_unsigned == isUnsigned) return;
    b.buffer_type = type;
    b.buffer = buffer;
    b.is_unsigned = isUnsigned;
    rebind = true;
  };
  for (size_t i = 0; i < n; ++i) {
    const values::Param& p = params[i];
    MYSQL_BIND& b = Binds[i];
    // A NULL keeps the column's last type: flagging it is enough.
    Nulls[i] = static_cast<my_bool>(p.Kind == values::Param::Type::Null);
    switch (p.Kind) {
      case values::Param::Type::Null:
        break;
      case values::Param::Type::Unsigned:
        Integers[i] = p.Unsigned;
        setType(b, MYSQL_TYPE_LONGLONG, &Integers[i], 1);
        break;
      case values::Param::Type::Signed:
        Integers[i] = static_cast<uint64_t>(p.Signed);
        setType(b, MYSQL_TYPE_LONGLONG, &Integers[i], 0);
        break;
      case values::Param::Type::Text:
        // The client sends a parameter without a buffer as NULL: an empty text
        // whose view holds no pointer must still go as an empty string.
        setType(b, MYSQL_TYPE_STRING,
                const_cast<char*>(p.Bytes.data() != nullptr ? p.Bytes.data() : ""), 0);
        Lengths[i] = p.Bytes.size();
        break;
    }
  }
  return rebind && n > 0;
}

}  // namespace db
