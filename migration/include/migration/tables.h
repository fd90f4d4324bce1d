// The four message tables as the copy sees them. Each table is one
// description: its columns in the order of its read statement, each with the
// kind it is read and bound in and what the copy does with it in between,
// and the read and insert statements, whose column lists are exactly those
// columns (the insert's less id). tables_test.cpp holds the statements to the
// columns, so a column is added in one description (and the schema).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace migration {

enum class ValueKind { UInt64, Int64, Text, NullableText, NullableInt32 };

// What the copy does with a column between reading and binding.
enum class ColumnRole {
  Plain,          // bound as read
  ID,             // read only; names the row in messages
  MappedID,       // read only, like ID; the id map records the copy's new id under it
  MainMessageID,  // replaced by the parent's new id from the id map
  Uid,            // replaced by the replacement uid when one is given
  Normalised,     // Text passed through formatTimestamp
};

struct Column {
  std::string_view Name;  // without back-quotes
  ValueKind Kind;
  ColumnRole Role;
};

struct Table {
  std::string_view Name;
  std::string_view SelectSql;
  // Counts the rows the read statement selects, for the progress shown while they stream.
  std::string_view CountSql;
  std::string_view InsertSql;
  // Completes "the copy of <RowWord> id N" and "skipping <RowWord> id N".
  std::string_view RowWord;
  // Names the rows in the clean-up's lines: "Deleted N <RowsWord>", "failed to delete <RowsWord>".
  std::string_view RowsWord;
  // In the read statement's order; the insert takes every column but the first (id).
  std::span<const Column> Columns;
};

extern const Table kStreamMessages;
extern const Table kStreamContents;
extern const Table kContextMessages;
extern const Table kTaskMessages;

// In the order a run copies them: the parents first, whose new ids the others need.
extern const std::array<const Table*, 4> kMessageTables;

}  // namespace migration
