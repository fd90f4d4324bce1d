// Whether a target column can store every value of a source column unchanged,
// decided from the two columns' information-schema COLUMN_TYPE texts alone.
// Types are grouped in families (integers, decimals, floats, bits, texts,
// binaries, date-times, ENUM, SET); a column of another family converts its
// values, one of the same family keeps them only where it is as wide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace migration {

// Returns why a target column of type `targetType` can store a value of a
// source column of type `sourceType` changed without a condition that the
// copy refuses, or nothing when it cannot. Both are the information schema's
// COLUMN_TYPE texts, such as "bigint(20) unsigned" or "enum('a','b')".
std::optional<std::string> definitionChange(std::string_view sourceType,
                                            std::string_view targetType);

// Returns the lower-case type name of a COLUMN_TYPE text: "timestamp" for "TIMESTAMP(6)".
std::string typeName(std::string_view columnType);

}  // namespace migration
