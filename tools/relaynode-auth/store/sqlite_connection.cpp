/*
 * Runs SQL on one SQLite handle through statements prepared once and then picked by index. Opening
 * gives the handle to a connection object, which prepare fills with compiled statements in list
 * order. Each run binds its parameters, steps to the end, copies the rows out and leaves the
 * statement ready for reuse. Failures come back as SQLite's message text, where an empty string
 * means success.
 */
#include "store/sqlite_connection.hpp"

#include <sqlite3.h>

namespace authsvc::store {
namespace {

// BEGIN IMMEDIATE takes the write lock at the start, so waiting for another writer happens there
// and not halfway through a transaction.
constexpr Dialect sqliteDialect{"BLOB", "BEGIN IMMEDIATE"};
// A writer holds the database for milliseconds; waiting this long for it beats failing a login.
constexpr int busyTimeoutMs = 2000;

// SQLite reads "$1" as a parameter named "$1"; "?1" is the one numbered 1 whatever the order.
std::string numberedPlaceholders(std::string sql) {
  // Replaces each dollar sign, even inside a quoted literal, so statement texts may use it for
  // parameters only.
  for (char& c : sql)
    if (c == '$') c = '?';
  return sql;
}

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    // Statements go first: sqlite3_close refuses to close a handle that still has unfinalized
    // ones.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  const Dialect& dialect() const override { return sqliteDialect; }

  std::string execute(std::string_view sql) override {
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    return {};
  }

  std::string prepare(std::vector<std::string> statements) override {
    for (const std::string& sql : statements) {
      sqlite3_stmt* statement = nullptr;
      const std::string text = numberedPlaceholders(sql);
      if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db_);
      // The position here is the index run takes, so a second prepare call continues the
      // numbering.
      statements_.push_back(statement);
    }
    return {};
  }

  Rows run(std::size_t index, std::span<const Param> params) override {
    sqlite3_stmt* statement = statements_.at(index);
    Rows result;
    int rc = SQLITE_OK;
    // SQLite numbers parameters from 1. A failed bind ends this loop and also keeps the statement
    // from being stepped.
    for (std::size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) rc = bind(statement, int(i) + 1, params[i]);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) result.rows.push_back(row(statement));
    }
    // Read before the reset below, since later calls on the handle may replace the message.
    if (rc != SQLITE_DONE) result.error = sqlite3_errmsg(db_);
    sqlite3_reset(statement);
    // A reset alone keeps the bound values, which would carry over into the next run.
    sqlite3_clear_bindings(statement);
    return result;
  }

 private:
  static int bind(sqlite3_stmt* statement, int at, const Param& p) {
    if (!p.value) return sqlite3_bind_null(statement, at);
    if (p.type == ParamType::blob)
      return sqlite3_bind_blob64(statement, at, p.value->data(), p.value->size(), SQLITE_TRANSIENT);
    if (p.type == ParamType::integer) return sqlite3_bind_int64(statement, at, integerOf(*p.value));
    return sqlite3_bind_text64(statement, at, p.value->data(), p.value->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  static std::vector<Value> row(sqlite3_stmt* statement) {
    std::vector<Value> values;
    for (int i = 0, n = sqlite3_column_count(statement); i < n; ++i) {
      // Tested first because a zero-length blob also yields a null pointer; this keeps NULL apart
      // from an empty value.
      if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
        values.emplace_back();
        continue;
      }
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
      values.emplace_back(std::string(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(statement, i))));
    }
    return values;
  }

  sqlite3* db_;
  std::vector<sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  auto connection = std::make_unique<SqliteConnection>(db);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  // Write-ahead logging lets the service read while the accounts command writes.
  if (path != ":memory:") error = connection->execute("PRAGMA journal_mode=WAL");
  if (!error.empty()) return nullptr;
  return connection;
}

}  // namespace authsvc::store
