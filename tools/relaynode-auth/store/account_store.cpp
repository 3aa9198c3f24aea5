#include "store/account_store.hpp"

#include "base/quote.hpp"

namespace authsvc::store {
namespace {

// Statement indexes, in the order of the texts below.
enum Statement : std::size_t { findOne, addOne, putOne, changeTermsOf, changeCredentialOf, removeOne, removeAll, listAll };

std::vector<std::string> statementTexts() {
  const std::string columns = "credential, maxconn, speed_up, speed_down, answer";
  return {
      "SELECT " + columns + " FROM relaynode_accounts WHERE userid = $1",
      "INSERT INTO relaynode_accounts (userid, " + columns +
          ") VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (userid) DO NOTHING RETURNING userid",
      "INSERT INTO relaynode_accounts (userid, " + columns +
          ") VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (userid) DO UPDATE SET credential = excluded.credential, "
          "maxconn = excluded.maxconn, speed_up = excluded.speed_up, speed_down = excluded.speed_down, "
          "answer = excluded.answer",
      "UPDATE relaynode_accounts SET maxconn = $2, speed_up = $3, speed_down = $4, answer = $5 WHERE userid = $1 "
      "RETURNING userid",
      "UPDATE relaynode_accounts SET credential = $2 WHERE userid = $1 RETURNING userid",
      "DELETE FROM relaynode_accounts WHERE userid = $1 RETURNING userid",
      "DELETE FROM relaynode_accounts",
      "SELECT userid, " + columns + " FROM relaynode_accounts ORDER BY userid",
  };
}

std::string schema(const Dialect& dialect) {
  // Limits are the JSON texts the answer carries, so a test account can hold any JSON value.
  return "CREATE TABLE IF NOT EXISTS relaynode_accounts (userid " + std::string(dialect.blobType) +
         " PRIMARY KEY, credential TEXT NOT NULL, maxconn TEXT, speed_up TEXT, speed_down TEXT, answer TEXT NOT NULL)";
}

Param blob(std::string_view bytes) { return {std::string(bytes), true}; }
Param text(std::string_view value) { return {std::string(value), false}; }
Param nullableText(const std::optional<std::string>& value) { return {value, false}; }

std::vector<Param> termParams(std::string_view userid, const Terms& t) {
  return {blob(userid), nullableText(t.maxconn), nullableText(t.speedUp), nullableText(t.speedDown),
          text(modeName(t.mode))};
}

std::vector<Param> accountParams(std::string_view userid, const StoredAccount& a) {
  auto params = termParams(userid, a.terms);
  params.insert(params.begin() + 1, text(a.credential));
  return params;
}

// Columns "credential, maxconn, speed_up, speed_down, answer" from the given position on. A row whose
// answer this service does not know (one written for a mode it no longer has) is refused by name rather
// than served as some other answer.
Result<StoredAccount> accountOf(const std::vector<Value>& row, std::size_t at, std::string_view userid) {
  const auto mode = row[at + 4] ? modeNamed(*row[at + 4]) : std::nullopt;
  if (!row[at]) return {std::nullopt, "account " + base::quote(userid) + " without credential"};
  if (!mode)
    return {std::nullopt, "account " + base::quote(userid) + " with unknown answer " +
                              (row[at + 4] ? base::quote(*row[at + 4]) : std::string("NULL"))};
  return {StoredAccount{*row[at], Terms{row[at + 1], row[at + 2], row[at + 3], *mode}}, {}};
}

}  // namespace

Result<std::unique_ptr<AccountStore>> AccountStore::open(std::unique_ptr<Connection> connection) {
  // A role that may not create tables can still use one made for it, so a failed CREATE is told only
  // when the statements cannot be prepared either.
  const Status created = connection->execute(schema(connection->dialect()));
  if (Status why = connection->prepare(statementTexts()); !why.empty())
    return {std::nullopt, created.empty() ? why : created};
  return {std::unique_ptr<AccountStore>(new AccountStore(std::move(connection))), {}};
}

Result<std::optional<StoredAccount>> AccountStore::find(std::string_view userid) {
  const std::vector<Param> params{blob(userid)};
  Rows r = db_->run(findOne, params);
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  if (r.rows.empty()) return {std::optional<StoredAccount>{}, {}};
  auto account = accountOf(r.rows.front(), 0, userid);
  if (!account.value) return {std::nullopt, std::move(account.error)};
  return {std::move(account.value), {}};
}

Result<bool> AccountStore::add(std::string_view userid, const StoredAccount& account) {
  return anyRow(addOne, accountParams(userid, account));
}

Result<bool> AccountStore::changeTerms(std::string_view userid, const Terms& terms) {
  return anyRow(changeTermsOf, termParams(userid, terms));
}

Result<bool> AccountStore::changeCredential(std::string_view userid, std::string_view credential) {
  return anyRow(changeCredentialOf, {blob(userid), text(credential)});
}

Result<bool> AccountStore::remove(std::string_view userid) { return anyRow(removeOne, {blob(userid)}); }

Status AccountStore::put(const StoredAccounts& accounts, bool replaceAll) {
  if (Status why = db_->execute(db_->dialect().beginWrite); !why.empty()) return why;
  Status why = putEach(accounts, replaceAll);
  if (why.empty()) why = db_->execute("COMMIT");
  if (!why.empty()) db_->execute("ROLLBACK");
  return why;
}

Result<StoredAccounts> AccountStore::list() {
  Rows r = db_->run(listAll, {});
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  StoredAccounts accounts;
  for (const auto& row : r.rows) {
    auto account = accountOf(row, 1, row[0] ? *row[0] : std::string_view());
    if (!row[0]) account.error = "account row without user id";
    if (!account.value || !row[0]) return {std::nullopt, std::move(account.error)};
    accounts.emplace_back(*row[0], std::move(*account.value));
  }
  return {std::move(accounts), {}};
}

Result<bool> AccountStore::anyRow(std::size_t statement, std::vector<Param> params) {
  Rows r = db_->run(statement, params);
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  return {!r.rows.empty(), {}};
}

Status AccountStore::putEach(const StoredAccounts& accounts, bool replaceAll) {
  if (replaceAll) {
    if (Rows r = db_->run(removeAll, {}); !r.error.empty()) return r.error;
  }
  for (const auto& [userid, account] : accounts) {
    if (Rows r = db_->run(putOne, accountParams(userid, account)); !r.error.empty()) return r.error;
  }
  return {};
}

}  // namespace authsvc::store
