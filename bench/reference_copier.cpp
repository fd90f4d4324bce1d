// The benchmark's yardsticks, written straight against MariaDB Connector/C so
// that they owe nothing to the tool's own client layer:
//
//   reference  the per-row limit: streams each table's rows (unbuffered, binary
//              protocol), prepares the insert once and executes it per row,
//              reading each parent's insert id, with the same id remapping,
//              time-stamp normalisation and orphan skipping as the tool. The
//              insert's parameters point straight into the fetch buffers, so
//              nothing is copied per row.
//   naive      the same, but prepares, executes and closes the insert per row.
//   server     the server's own INSERT ... SELECT on the target server, from a
//              scratch copy of the source data there (source and target are
//              different servers); only the statements are timed.
//
// Usage: bench-copier reference|naive --host H --source-port P --source-db D
//                     --target-port P --target-db D --project N
//        bench-copier server --host H --target-port P --scratch-db D --target-db D --project N
// The account comes from MIGRATE_TEST_USER and MIGRATE_TEST_PASSWORD. Prints
// "rows=N skipped=N" (and "statement_ns=N" for server) on standard output.
#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "migration/tables.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench-copier: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void dieConn(MYSQL* m, const char* what) {
  die(std::string(what) + ": " + mysql_error(m));
}

[[noreturn]] void dieStmt(MYSQL_STMT* s, const char* what) {
  die(std::string(what) + ": " + mysql_stmt_error(s));
}

struct Options {
  std::string Mode, Host = "127.0.0.1", SourceDb, TargetDb, ScratchDb;
  unsigned SourcePort = 0, TargetPort = 0;
  uint64_t Project = 0;
};

MYSQL* connect(const Options& o, unsigned port, const std::string& db) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) die("mysql_init failed");
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned long packet = 1024UL * 1024 * 1024;
  mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
  const char* user = std::getenv("MIGRATE_TEST_USER");
  const char* password = std::getenv("MIGRATE_TEST_PASSWORD");
  if (user == nullptr || password == nullptr) die("MIGRATE_TEST_USER/PASSWORD not set");
  if (mysql_real_connect(m, o.Host.c_str(), user, password, db.c_str(), port, nullptr, 0) ==
      nullptr) {
    dieConn(m, "connect");
  }
  return m;
}

void run(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) dieConn(m, std::string(sql).c_str());
  if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
}

// The tool's own table descriptions: the same statements, so the server does
// the same work, and the same roles of the columns.
using migration::ColumnRole;

bool isInteger(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool isDateTime(enum_field_types t) {
  return t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATE;
}

// "YYYY-MM-DD HH:MM:SS", the form the tool binds: whole seconds, truncated.
unsigned long formatDateTime(const MYSQL_TIME& t, char* out) {
  auto put = [&](unsigned v, int width, char* p) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  put(t.year, 4, out);
  out[4] = '-';
  put(t.month, 2, out + 5);
  out[7] = '-';
  put(t.day, 2, out + 8);
  out[10] = ' ';
  put(t.hour, 2, out + 11);
  out[13] = ':';
  put(t.minute, 2, out + 14);
  out[16] = ':';
  put(t.second, 2, out + 17);
  return 19;
}

struct Counts {
  uint64_t Rows = 0, Skipped = 0;
};

class Copier {
 public:
  Copier(MYSQL* source, MYSQL* target, uint64_t project, bool naive)
      : source_(source), target_(target), project_(project), naive_(naive) {}

  Counts copyAll() {
    idMap_.reserve(1 << 16);
    for (const migration::Table* t : migration::kMessageTables) copy(*t);
    return counts_;
  }

 private:
  // Column state, indexed by read position; a parameter n reads column n + 1.
  struct Column {
    ColumnRole Role = ColumnRole::Plain;
    enum_field_types Type = MYSQL_TYPE_NULL;
    bool Unsigned = false;
    my_bool Null = 0;
    my_bool Error = 0;
    unsigned long Length = 0;
    int64_t Integer = 0;
    MYSQL_TIME Time{};
    char DateText[32]{};
    unsigned long DateLength = 0;
    std::vector<char> Bytes;
  };

  void bindResult(std::vector<Column>& cols, std::vector<MYSQL_BIND>& binds) {
    for (size_t i = 0; i < cols.size(); ++i) {
      Column& c = cols[i];
      MYSQL_BIND& b = binds[i];
      b = MYSQL_BIND{};
      b.is_null = &c.Null;
      b.error = &c.Error;
      b.length = &c.Length;
      if (isInteger(c.Type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.Integer;
        b.is_unsigned = static_cast<my_bool>(c.Unsigned);
      } else if (isDateTime(c.Type)) {
        b.buffer_type = c.Type;
        b.buffer = &c.Time;
        b.buffer_length = sizeof c.Time;
      } else {
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = c.Bytes.data();
        b.buffer_length = c.Bytes.size();
      }
    }
  }

  void bindParams(std::vector<Column>& cols, std::vector<MYSQL_BIND>& params) {
    for (size_t i = 1; i < cols.size(); ++i) {
      Column& c = cols[i];
      MYSQL_BIND& b = params[i - 1];
      b = MYSQL_BIND{};
      if (c.Role == ColumnRole::MainMessageID) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &newMain_;
        b.is_unsigned = 1;
      } else if (c.Role == ColumnRole::Normalised) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.DateText;
        b.buffer_length = sizeof c.DateText;
        b.length = &c.DateLength;
        b.is_null = &c.Null;
      } else if (isInteger(c.Type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.Integer;
        b.is_unsigned = static_cast<my_bool>(c.Unsigned);
        b.is_null = &c.Null;
      } else {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.Bytes.data();
        b.buffer_length = c.Bytes.size();
        b.length = &c.Length;
        b.is_null = &c.Null;
      }
    }
  }

  MYSQL_STMT* prepare(std::string_view sql) {
    MYSQL_STMT* s = mysql_stmt_init(target_);
    if (s == nullptr) dieConn(target_, "stmt_init");
    if (mysql_stmt_prepare(s, sql.data(), sql.size()) != 0) dieStmt(s, "prepare insert");
    return s;
  }

  void copy(const migration::Table& t) {
    MYSQL_STMT* select = mysql_stmt_init(source_);
    if (select == nullptr) dieConn(source_, "stmt_init");
    if (mysql_stmt_prepare(select, t.SelectSql.data(), t.SelectSql.size()) != 0) {
      dieStmt(select, "prepare select");
    }
    MYSQL_BIND arg{};
    arg.buffer_type = MYSQL_TYPE_LONGLONG;
    arg.buffer = &project_;
    arg.is_unsigned = 1;
    if (mysql_stmt_bind_param(select, &arg) != 0) dieStmt(select, "bind select");
    if (mysql_stmt_execute(select) != 0) dieStmt(select, "execute select");

    MYSQL_RES* meta = mysql_stmt_result_metadata(select);
    if (meta == nullptr) dieStmt(select, "result metadata");
    const size_t n = mysql_num_fields(meta);
    if (n != t.Columns.size()) die("unexpected column count");
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<Column> cols(n);
    for (size_t i = 0; i < n; ++i) {
      cols[i].Role = t.Columns[i].Role;
      cols[i].Type = fields[i].type;
      cols[i].Unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
      if (!isInteger(cols[i].Type) && !isDateTime(cols[i].Type)) cols[i].Bytes.resize(1024);
    }
    mysql_free_result(meta);

    std::vector<MYSQL_BIND> results(n), params(n - 1);
    bindResult(cols, results);
    if (mysql_stmt_bind_result(select, results.data()) != 0) dieStmt(select, "bind result");

    MYSQL_STMT* insert = nullptr;
    bool paramsStale = true;
    size_t idColumn = 0, mainColumn = 0;
    bool parent = false;
    for (size_t i = 0; i < n; ++i) {
      if (cols[i].Role == ColumnRole::MappedID) parent = true;
      if (cols[i].Role == ColumnRole::MappedID || cols[i].Role == ColumnRole::ID) idColumn = i;
      if (cols[i].Role == ColumnRole::MainMessageID) mainColumn = i;
    }
    for (;;) {
      int rc = mysql_stmt_fetch(select);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) dieStmt(select, "fetch");
      // A value longer than its buffer: grow the buffer, fetch the rest of it.
      bool grown = false;
      for (size_t i = 0; i < n; ++i) {
        Column& c = cols[i];
        if (c.Null || c.Bytes.empty() || c.Length <= c.Bytes.size()) continue;
        size_t have = c.Bytes.size();
        c.Bytes.resize(c.Length);
        MYSQL_BIND rest{};
        unsigned long restLength = 0;
        rest.buffer_type = MYSQL_TYPE_BLOB;
        rest.buffer = c.Bytes.data() + have;
        rest.buffer_length = c.Length - have;
        rest.length = &restLength;
        if (mysql_stmt_fetch_column(select, &rest, static_cast<unsigned>(i), have) != 0) {
          dieStmt(select, "fetch column");
        }
        grown = true;
      }
      if (grown) {
        bindResult(cols, results);
        if (mysql_stmt_bind_result(select, results.data()) != 0) dieStmt(select, "rebind");
        paramsStale = true;
      }

      if (!parent) {
        auto found = idMap_.find(static_cast<uint64_t>(cols[mainColumn].Integer));
        if (found == idMap_.end()) {
          std::fprintf(
              stderr, "Warning: main_message_id %llu not found in mapping, skipping %.*s id %llu\n",
              static_cast<unsigned long long>(cols[mainColumn].Integer),
              static_cast<int>(t.RowWord.size()), t.RowWord.data(),
              static_cast<unsigned long long>(cols[idColumn].Integer));
          ++counts_.Skipped;
          continue;
        }
        newMain_ = found->second;
      }
      for (Column& c : cols) {
        if (c.Role == ColumnRole::Normalised && !c.Null)
          c.DateLength = formatDateTime(c.Time, c.DateText);
      }

      if (naive_) {
        insert = prepare(t.InsertSql);
        paramsStale = true;
      } else if (insert == nullptr) {
        insert = prepare(t.InsertSql);
      }
      if (paramsStale) {
        bindParams(cols, params);
        if (mysql_stmt_bind_param(insert, params.data()) != 0) dieStmt(insert, "bind insert");
        paramsStale = false;
      }
      if (mysql_stmt_execute(insert) != 0) dieStmt(insert, "execute insert");
      if (parent) {
        idMap_[static_cast<uint64_t>(cols[idColumn].Integer)] = mysql_stmt_insert_id(insert);
      }
      ++counts_.Rows;
      if (naive_) {
        mysql_stmt_close(insert);
        insert = nullptr;
      }
    }
    if (insert != nullptr) mysql_stmt_close(insert);
    mysql_stmt_close(select);
  }

  MYSQL* source_;
  MYSQL* target_;
  uint64_t project_;
  bool naive_;
  uint64_t newMain_ = 0;
  std::unordered_map<uint64_t, uint64_t> idMap_;
  Counts counts_;
};

// The server's own copy of one table's rows from `scratch`, over the same
// description as the tool's: its columns less id, date-times formatted as the
// tool binds them, and a child's parent taken from bench_idmap, which holds
// only the project's parents.
std::string insertSelect(const migration::Table& t, const std::string& scratch,
                         const std::string& project) {
  const bool parent = t.Columns[0].Role == ColumnRole::MappedID;
  std::string columns, values;
  bool hasProject = false;
  for (const migration::Column& c : t.Columns.subspan(1)) {
    const std::string name = c.Name == "show" ? "`show`" : std::string(c.Name);
    const std::string source = parent ? name : "c." + name;
    hasProject = hasProject || c.Name == "project_id";
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += name;
    if (c.Role == ColumnRole::MainMessageID) {
      values += "m.new_id";
    } else if (c.Role == ColumnRole::Normalised) {
      values += "DATE_FORMAT(" + source + ", '%Y-%m-%d %H:%i:%s')";
    } else {
      values += source;
    }
  }
  std::string sql = "INSERT INTO " + std::string(t.Name) + " (" + columns + ") SELECT " + values +
                    " FROM " + scratch + "." + std::string(t.Name);
  if (parent) return sql + " WHERE project_id = " + project + " ORDER BY id";
  sql += " c JOIN bench_idmap m ON m.old_id = c.main_message_id";
  return hasProject ? sql + " WHERE c.project_id = " + project : sql;
}

// The upper bound: the same rows moved by the server itself, with the id map
// built from the consecutive ids that one multi-row insert receives.
void serverBound(const Options& o) {
  MYSQL* m = connect(o, o.TargetPort, o.TargetDb);
  const std::string p = std::to_string(o.Project);

  auto start = std::chrono::steady_clock::now();
  run(m, "START TRANSACTION");
  run(m, insertSelect(migration::kStreamMessages, o.ScratchDb, p));
  uint64_t parents = mysql_affected_rows(m);
  uint64_t first = mysql_insert_id(m);
  run(m,
      "CREATE TEMPORARY TABLE bench_idmap (old_id BIGINT UNSIGNED PRIMARY KEY, "
      "new_id BIGINT UNSIGNED NOT NULL) ENGINE=MEMORY");
  run(m, "INSERT INTO bench_idmap SELECT id, " + std::to_string(first) +
             " - 1 + ROW_NUMBER() OVER (ORDER BY id) FROM " + o.ScratchDb +
             ".m_stream_messages WHERE project_id = " + p);
  uint64_t rows = parents;
  for (const migration::Table* t : migration::kMessageTables) {
    if (t == &migration::kStreamMessages) continue;
    run(m, insertSelect(*t, o.ScratchDb, p));
    rows += mysql_affected_rows(m);
  }
  run(m, "COMMIT");
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();

  // The map is right only if the parents got consecutive ids in id order.
  run(m, "DROP TEMPORARY TABLE bench_idmap");
  constexpr std::string_view kCheck = "SELECT COUNT(*), MIN(id), MAX(id) FROM m_stream_messages";
  if (mysql_real_query(m, kCheck.data(), kCheck.size()) != 0) dieConn(m, "check ids");
  MYSQL_RES* r = mysql_store_result(m);
  MYSQL_ROW row = mysql_fetch_row(r);
  if (parents > 0 && (std::strtoull(row[0], nullptr, 10) != parents ||
                      std::strtoull(row[1], nullptr, 10) != first ||
                      std::strtoull(row[2], nullptr, 10) != first + parents - 1)) {
    die("parents did not receive consecutive ids; the id map would be wrong");
  }
  mysql_free_result(r);
  mysql_close(m);
  std::printf("rows=%llu skipped=0 statement_ns=%lld\n", static_cast<unsigned long long>(rows),
              static_cast<long long>(ns));
}

Options parse(int argc, char** argv) {
  if (argc < 2) die("usage: bench-copier reference|naive|server [options]");
  Options o;
  o.Mode = argv[1];
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) die(std::string("missing value for ") + argv[i]);
    std::string_view k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--host") {
      o.Host = v;
    } else if (k == "--source-port") {
      o.SourcePort = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (k == "--target-port") {
      o.TargetPort = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (k == "--source-db") {
      o.SourceDb = v;
    } else if (k == "--target-db") {
      o.TargetDb = v;
    } else if (k == "--scratch-db") {
      o.ScratchDb = v;
    } else if (k == "--project") {
      o.Project = std::strtoull(v, nullptr, 10);
    } else {
      die(std::string("unknown option ") + argv[i]);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.Mode == "server") {
    serverBound(o);
    return 0;
  }
  if (o.Mode != "reference" && o.Mode != "naive") die("unknown mode " + o.Mode);
  MYSQL* source = connect(o, o.SourcePort, o.SourceDb);
  MYSQL* target = connect(o, o.TargetPort, o.TargetDb);
  // One transaction per side, as the tool runs.
  run(source, "START TRANSACTION");
  run(target, "START TRANSACTION");
  Copier copier(source, target, o.Project, o.Mode == "naive");
  Counts c = copier.copyAll();
  run(target, "COMMIT");
  run(source, "COMMIT");
  mysql_close(target);
  mysql_close(source);
  std::printf("rows=%llu skipped=%llu\n", static_cast<unsigned long long>(c.Rows),
              static_cast<unsigned long long>(c.Skipped));
  return 0;
}
