// Shared by the tests of column delivery and binding through db::Handle
// against the real source server, over both ways statements travel: prepared
// statements with rows in the binary protocol (the default) and values
// written into the text (interpolateParams=true) with rows in the text
// protocol.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/client.h"
#include "tests/support/fixtures.h"
#include "tests/support/scoped_tz.h"

namespace testsupport {

struct Protocol {
  const char* Name;
  const char* Params;  // appended to a connection string's parameters
};
inline const Protocol kProtocols[] = {{"binary", ""}, {"text", "&interpolateParams=true"}};

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Compares byte strings without printing megabytes when they differ.
inline ::testing::AssertionResult sameBytes(std::string_view got, std::string_view want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at byte " << at;
}

using Cells = std::vector<std::optional<std::string>>;

enum class Kind { UInt64, Int64, Text, NullableText, NullableInt32 };

// What readAs gives for a nullable kind's NULL; no value in these tests reads so.
constexpr std::string_view kNull = "<NULL>";

// Reads column `index` of the current row in `kind`: the value's text, kNull
// for a nullable kind's NULL, or "error: " and the message.
inline std::string readAs(db::Rows& rows, size_t index, Kind kind) {
  auto failed = [](const support::Status& st) { return "error: " + st.error().message(); };
  switch (kind) {
    case Kind::UInt64: {
      values::UInt64 v;
      auto st = rows.read(index, v);
      return st ? std::to_string(v.Value) : failed(st);
    }
    case Kind::Int64: {
      values::Int64 v;
      auto st = rows.read(index, v);
      return st ? std::to_string(v.Value) : failed(st);
    }
    case Kind::Text: {
      values::Text v;
      auto st = rows.read(index, v);
      return st ? v.Value : failed(st);
    }
    case Kind::NullableText: {
      values::NullableText v;
      auto st = rows.read(index, v);
      return !st ? failed(st) : v.Valid ? v.Value : std::string(kNull);
    }
    case Kind::NullableInt32: {
      values::NullableInt32 v;
      auto st = rows.read(index, v);
      return !st ? failed(st) : v.Valid ? std::to_string(v.Value) : std::string(kNull);
    }
  }
  return "";
}

class Values : public ServerTest {
 protected:
  // Opens and pings a handle on this test's source database.
  std::unique_ptr<db::Handle> open(const std::string& params) {
    auto handle = db::Handle::fromConnectionString(dsn(Side::Source, params));
    if (!handle) {
      ADD_FAILURE() << params << ": " << handle.error().message();
      return nullptr;
    }
    if (auto st = (*handle)->ping(); !st) {
      ADD_FAILURE() << params << ": " << st.error().message();
      return nullptr;
    }
    return std::move(*handle);
  }

  // Walks `sql` in a transaction of its own, each column read as NullableText
  // (and, when not NULL, as Text, which must give the same bytes).
  static std::vector<Cells> readAll(db::Handle& handle, std::string_view sql,
                                    std::span<const values::Param> params = {}) {
    std::vector<Cells> out;
    auto tx = handle.begin();
    if (!tx) {
      ADD_FAILURE() << tx.error().message();
      return out;
    }
    auto rows = tx->query(sql, params);
    if (!rows) {
      ADD_FAILURE() << rows.error().message();
      (void)tx->rollback();
      return out;
    }
    while (rows->next()) {
      Cells row;
      for (size_t i = 0; i < rows->columnCount(); ++i) {
        values::NullableText v;
        if (auto st = rows->read(i, v); !st) ADD_FAILURE() << st.error().message();
        if (!v.Valid) {
          row.push_back(std::nullopt);
          continue;
        }
        values::Text t;
        if (auto st = rows->read(i, t); !st) ADD_FAILURE() << st.error().message();
        EXPECT_TRUE(sameBytes(t.Value, v.Value)) << "column " << i;
        row.push_back(std::move(v.Value));
      }
      out.push_back(std::move(row));
    }
    if (auto st = rows->status(); !st) ADD_FAILURE() << st.error().message();
    rows->close();
    (void)tx->rollback();
    return out;
  }

  // Creates `table` with an int key and one column per type, holding one row
  // of `literals` (id 1) and one of NULLs (id 2); returns the select list.
  std::string makeColumnTable(const std::string& table, const std::vector<std::string>& types,
                              const std::vector<std::string>& literals) {
    std::string create = "CREATE TABLE " + table + " (id INT PRIMARY KEY";
    std::string values = "INSERT INTO " + table + " VALUES (1";
    std::string nulls = "INSERT INTO " + table + " VALUES (2";
    std::string select;
    for (size_t i = 0; i < types.size(); ++i) {
      std::string name = "c" + std::to_string(i);
      create += ", " + name + " " + types[i] + " NULL";
      values += ", " + literals[i];
      nulls += ", NULL";
      select += (i == 0 ? "" : ", ") + name;
    }
    source().exec(create + ")");
    source().exec(values + ")");
    source().exec(nulls + ")");
    return select;
  }
};

// Bytes 0 to 255 repeated up to `size`, so a shifted or cut value shows.
inline std::string pattern(size_t size, size_t seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) % 256);
  return out;
}

}  // namespace testsupport
