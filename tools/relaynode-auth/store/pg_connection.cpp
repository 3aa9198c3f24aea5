#include "store/pg_connection.hpp"

#include <libpq-fe.h>

#include <array>
#include <chrono>

#include "base/output.hpp"

namespace authsvc::store {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Dialect postgresDialect{"BYTEA", "BEGIN"};
// While the server is away every query would otherwise pay for a failed connection attempt.
constexpr auto reconnectPause = std::chrono::seconds(1);

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

std::string statementName(std::size_t index) { return std::to_string(index).insert(0, "s"); }

// libpq's messages can span lines (a hint on a tabbed second line); ours go into one log line.
std::string message(const char* text) {
  std::string m;
  for (const char* c = text ? text : ""; *c; ++c) {
    const bool blank = *c == '\n' || *c == '\t';
    if (!blank)
      m.push_back(*c);
    else if (!m.empty() && m.back() != ' ')
      m.push_back(' ');
  }
  while (!m.empty() && m.back() == ' ') m.pop_back();
  return m;
}

// libpq prints the server's notices raw on standard error; ours carry the date like every log line, and
// the chatter below a warning (such as "relation already exists, skipping") is dropped.
void logNotice(void*, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  const std::string_view level = severity ? severity : "";
  if (level == "DEBUG" || level == "LOG" || level == "INFO" || level == "NOTICE") return;
  base::logLine("WARN >>> accounts database: " + message(PQresultErrorMessage(notice)));
}

bool succeeded(const PGresult* r) {
  const ExecStatusType status = PQresultStatus(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(Conn conn) : conn_(std::move(conn)) {}

  const Dialect& dialect() const override { return postgresDialect; }

  std::string execute(std::string_view sql) override {
    if (std::string why = ensureReady(); !why.empty()) return why;
    const PgResult r(PQexec(conn_.get(), std::string(sql).c_str()));
    return succeeded(r.get()) ? std::string() : message(PQresultErrorMessage(r.get()));
  }

  std::string prepare(std::vector<std::string> statements) override {
    statements_ = std::move(statements);
    ready_ = false;
    return ensureReady();
  }

  Rows run(std::size_t index, std::span<const Param> params) override {
    // A server restart breaks the connection under the first statement after it; one fresh try hides it.
    // Never inside a transaction (the retry would run outside it), nor while the server is known away.
    const bool mayRetry = ready_ && PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
    Rows result = attempt(index, params);
    if (!result.error.empty() && mayRetry && PQstatus(conn_.get()) == CONNECTION_BAD) {
      nextAttempt_ = Clock::time_point{};
      result = attempt(index, params);
    }
    return result;
  }

 private:
  Rows attempt(std::size_t index, std::span<const Param> params) {
    if (std::string why = ensureReady(); !why.empty()) return {{}, why};
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const Param& p : params) {
      values.push_back(p.value ? p.value->data() : nullptr);
      lengths.push_back(p.value ? int(p.value->size()) : 0);
    }
    // Binary in both directions: a bytea or text value is then its plain bytes, with no escaping at all.
    const std::vector<int> formats(params.size(), 1);
    const PgResult r(PQexecPrepared(conn_.get(), statementName(index).c_str(), int(params.size()), values.data(),
                                  lengths.data(), formats.data(), 1));
    if (!succeeded(r.get())) return {{}, message(PQresultErrorMessage(r.get()))};
    Rows rows;
    for (int t = 0, n = PQntuples(r.get()); t < n; ++t) {
      auto& row = rows.rows.emplace_back();
      for (int f = 0, m = PQnfields(r.get()); f < m; ++f) {
        if (PQgetisnull(r.get(), t, f))
          row.emplace_back();
        else
          row.emplace_back(std::string(PQgetvalue(r.get(), t, f), std::size_t(PQgetlength(r.get(), t, f))));
      }
    }
    return rows;
  }

  // Prepared statements live as long as the session, so each new session prepares them again.
  std::string prepareAll() {
    const PgResult cleared(PQexec(conn_.get(), "DEALLOCATE ALL"));
    if (!succeeded(cleared.get())) return message(PQresultErrorMessage(cleared.get()));
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      const PgResult r(PQprepare(conn_.get(), statementName(i).c_str(), statements_[i].c_str(), 0, nullptr));
      if (!succeeded(r.get())) return message(PQresultErrorMessage(r.get()));
    }
    return {};
  }

  // Empty when connected with every statement prepared, else why not. A lost connection is re-made at
  // most once per pause.
  std::string ensureReady() {
    if (ready_ && PQstatus(conn_.get()) == CONNECTION_OK) return {};
    const auto now = Clock::now();
    if (now < nextAttempt_) return "not connected: " + lastError_;
    if (PQstatus(conn_.get()) != CONNECTION_OK) PQreset(conn_.get());
    std::string why = PQstatus(conn_.get()) == CONNECTION_OK ? prepareAll() : message(PQerrorMessage(conn_.get()));
    ready_ = why.empty();
    if (!ready_) {
      lastError_ = why;
      nextAttempt_ = now + reconnectPause;
    }
    return why;
  }

  Conn conn_;
  std::vector<std::string> statements_;
  bool ready_ = false;
  Clock::time_point nextAttempt_{};
  std::string lastError_;
};

}  // namespace

std::unique_ptr<Connection> openPostgres(const std::string& url, std::string& error) {
  // Our defaults come first, so the URL's own settings override them. Without a time limit a server
  // that does not answer would hold a store thread for minutes.
  const std::array<const char*, 5> keys{"connect_timeout", "tcp_user_timeout", "application_name", "dbname", nullptr};
  const std::array<const char*, 5> values{"5", "10000", "relaynode-auth", url.c_str(), nullptr};
  Conn conn(PQconnectdbParams(keys.data(), values.data(), 1));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    error = conn ? message(PQerrorMessage(conn.get())) : "out of memory";
    return nullptr;
  }
  PQsetNoticeReceiver(conn.get(), logNotice, nullptr);
  return std::make_unique<PostgresConnection>(std::move(conn));
}

}  // namespace authsvc::store
