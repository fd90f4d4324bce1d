// The five kinds in which columns are read and values bound. A nullable kind
// is a value plus a flag; when the flag says NULL the value is never used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace values {

struct UInt64 {
  uint64_t Value = 0;
};

struct Int64 {
  int64_t Value = 0;
};

struct Text {
  std::string Value;
};

struct NullableText {
  std::string Value;
  bool Valid = false;  // false: NULL
};

struct NullableInt32 {
  int32_t Value = 0;
  bool Valid = false;  // false: NULL
};

// One bound value of a statement: a view, so the value it came from must
// outlive the execution it is bound to.
struct Param {
  enum class Type : uint8_t { Null, Unsigned, Signed, Text };
  Type Kind = Type::Null;
  uint64_t Unsigned = 0;
  int64_t Signed = 0;
  std::string_view Bytes;

  static Param null() { return {}; }
  static Param of(uint64_t v) { return {Type::Unsigned, v, 0, {}}; }
  static Param of(const UInt64& v) { return of(v.Value); }
  static Param of(const Int64& v) { return {Type::Signed, 0, v.Value, {}}; }
  static Param of(std::string_view v) { return {Type::Text, 0, 0, v}; }
  static Param of(const Text& v) { return of(std::string_view(v.Value)); }
  static Param of(const NullableText& v) {
    return v.Valid ? of(std::string_view(v.Value)) : null();
  }
  static Param of(const NullableInt32& v) {
    return v.Valid ? Param{Type::Signed, 0, v.Value, {}} : null();
  }
};

}  // namespace values
