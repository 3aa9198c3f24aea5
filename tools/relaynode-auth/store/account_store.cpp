/*
 * Maps accounts and quotas to rows and back, running prepared statements by index over one
 * connection. Reads go through accountOf and quotaFrom, which turn a malformed row into an error;
 * single-statement writes go through anyRow, and writes of several steps through inTransaction. In
 * a Result an empty outer value means failure, while a present outer value holding an empty
 * optional means the thing asked for does not exist.
 */
#include "store/account_store.hpp"

#include "base/quote.hpp"
#include "store/statements.hpp"

namespace authsvc::store {
namespace {

Param blob(std::string_view bytes) { return {std::string(bytes), ParamType::blob}; }
Param text(std::string_view value) { return {std::string(value), ParamType::text}; }
Param nullableText(const std::optional<std::string>& value) { return {value, ParamType::text}; }

// The order is the contract with the statements: $1 user id, $2 maxconn, $3 speed up, $4 speed
// down, $5 mode name. A limit that is not set travels as NULL.
std::vector<Param> termParams(std::string_view userid, const Terms& t) {
  return {blob(userid), nullableText(t.maxconn), nullableText(t.speedUp), nullableText(t.speedDown),
          text(modeName(t.mode))};
}

std::vector<Param> accountParams(std::string_view userid, const StoredAccount& a) {
  auto params = termParams(userid, a.terms);
  // Put in right after the user id, the credential becomes $2 and the terms move up to $3 through
  // $6.
  params.insert(params.begin() + 1, text(a.credential));
  return params;
}

// Columns "credential, maxconn, speed_up, speed_down, answer" from the given position on. A row whose
// answer this service does not know (one written for a mode it no longer has) is refused by name rather
// than served as some other answer.
Result<StoredAccount> accountOf(const std::vector<Value>& row, std::size_t at, std::string_view userid) {
  // A NULL answer and an unknown name both leave mode empty; the message below tells them apart.
  // With at = 0 the answer is row[4], and in a listing, where the user id comes first, at = 1
  // makes it row[5].
  const auto mode = row[at + 4] ? modeNamed(*row[at + 4]) : std::nullopt;
  if (!row[at]) return {std::nullopt, "account " + base::quote(userid) + " without credential"};
  if (!mode)
    return {std::nullopt, "account " + base::quote(userid) + " with unknown answer " +
                              (row[at + 4] ? base::quote(*row[at + 4]) : std::string("NULL"))};
  return {StoredAccount{*row[at], Terms{row[at + 1], row[at + 2], row[at + 3], *mode}}, {}};
}

// Columns "bytes, period, start" from the given position on: no quota when bytes is NULL. A row the
// accounts command would not have written is refused by name, as an unknown answer is.
Result<std::optional<Quota>> quotaFrom(const std::vector<Value>& row, std::size_t at, std::string_view userid) {
  if (!row[at]) return {std::optional<Quota>{}, {}};
  // The words are views into row. A NULL period becomes an empty word for parseQuota to judge,
  // whereas a NULL start is left out altogether, so such a quota is parsed from two words instead
  // of three.
  std::vector<std::string_view> words{*row[at], row[at + 1] ? std::string_view(*row[at + 1]) : ""};
  if (row[at + 2]) words.emplace_back(*row[at + 2]);
  auto parsed = parseQuota(words);
  if (!parsed.quota) return {std::nullopt, "quota of " + base::quote(userid) + ": " + parsed.problem};
  return {std::move(parsed.quota), {}};
}

}  // namespace

Result<std::unique_ptr<AccountStore>> AccountStore::open(std::unique_ptr<Connection> connection) {
  // A role that may not create tables can still use ones made for it, so a failed CREATE is told only
  // when the statements cannot be prepared either.
  Status created;
  // A failed table does not stop the loop: the remaining ones are still tried, and created keeps
  // only the first failure.
  for (const std::string& table : schema(connection->dialect()))
    if (Status why = connection->execute(table); created.empty()) created = std::move(why);
  // When preparing fails too, the earlier CREATE failure is returned, since a missing table is the
  // likelier root cause.
  if (Status why = connection->prepare(statementTexts()); !why.empty())
    return {std::nullopt, created.empty() ? why : created};
  return {std::unique_ptr<AccountStore>(new AccountStore(std::move(connection))), {}};
}

Result<std::optional<StoredAccount>> AccountStore::find(std::string_view userid, std::int64_t now) {
  const std::vector<Param> params{blob(userid)};
  Rows r = db_->run(findOne, params);
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  if (r.rows.empty()) return {std::optional<StoredAccount>{}, {}};
  auto account = accountOf(r.rows.front(), 0, userid);
  // One row carries both parts: columns 0 to 4 are the account, 5 to 7 its quota.
  auto quota = quotaFrom(r.rows.front(), 5, userid);
  // A row that is bad in either part fails the whole lookup, so an account with an unreadable
  // quota is not served as one without a quota.
  if (!account.value) return {std::nullopt, std::move(account.error)};
  if (!quota.value) return {std::nullopt, std::move(quota.error)};
  account.value->quota = std::move(*quota.value);
  // Only an account with a quota costs the further look at its usage; a failure there fails the
  // lookup as well.
  if (account.value->quota) {
    const auto used = usedUp(userid, *account.value->quota, now);
    if (!used.value) return {std::nullopt, std::move(used.error)};
    account.value->quotaUsedUp = *used.value;
  }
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

Result<bool> AccountStore::remove(std::string_view userid) {
  bool removed = false;
  const Status why = inTransaction([&]() -> Status {
    // The quota goes first and in the same transaction, so if removing the account fails the quota
    // is rolled back into place. For a user id without an account, a leftover quota is still
    // deleted and committed although the result is false.
    if (Rows r = db_->run(removeQuota, std::vector<Param>{blob(userid)}); !r.error.empty()) return r.error;
    Rows r = db_->run(removeOne, std::vector<Param>{blob(userid)});
    removed = !r.rows.empty();
    return r.error;
  });
  if (!why.empty()) return {std::nullopt, why};
  return {removed, {}};
}

Status AccountStore::put(const StoredAccounts& accounts, bool replaceAll) {
  return inTransaction([&] { return putEach(accounts, replaceAll); });
}

Result<StoredAccounts> AccountStore::list() {
  Rows r = db_->run(listAll, {});
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  StoredAccounts accounts;
  for (const auto& row : r.rows) {
    auto account = accountOf(row, 1, row[0] ? *row[0] : std::string_view());
    // Replaces whatever accountOf reported, as its message would name an empty user id. One bad
    // row fails the whole listing, so a caller never takes a partial list for a complete one.
    if (!row[0]) account.error = "account row without user id";
    if (!account.value || !row[0]) return {std::nullopt, std::move(account.error)};
    accounts.emplace_back(*row[0], std::move(*account.value));
  }
  return {std::move(accounts), {}};
}

Result<bool> AccountStore::setQuota(std::string_view userid, const std::optional<Quota>& quota) {
  bool exists = false;
  const Status why = inTransaction([&]() -> Status {
    Rows account = db_->run(findOne, std::vector<Param>{blob(userid)});
    exists = !account.rows.empty();
    // For a missing account this returns an empty status: the transaction commits without having
    // written anything, and exists stays false for the caller.
    if (!account.error.empty() || !exists) return account.error;
    const std::string start = quota ? startWord(*quota) : "";
    // An empty start word is stored as NULL, not as empty text, which quotaFrom relies on to leave
    // the word out when reading the quota back.
    Rows r = quota ? db_->run(putQuota, std::vector<Param>{blob(userid), integerParam(std::int64_t(quota->bytes)),
                                                            text(periodWord(*quota)),
                                                            start.empty() ? Param{} : text(start)})
                   : db_->run(removeQuota, std::vector<Param>{blob(userid)});
    return r.error;
  });
  if (!why.empty()) return {std::nullopt, why};
  return {exists, {}};
}

Result<std::optional<Quota>> AccountStore::quota(std::string_view userid) {
  Rows r = db_->run(findQuota, std::vector<Param>{blob(userid)});
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  // No row here and a row with NULL bytes in quotaFrom both mean that there is no quota.
  if (r.rows.empty()) return {std::optional<Quota>{}, {}};
  return quotaFrom(r.rows.front(), 0, userid);
}

// Whether something happened is read from the rows that come back, not from a count of changed
// rows, so a statement run through here must return a row when it takes effect.
Result<bool> AccountStore::anyRow(std::size_t statement, std::vector<Param> params) {
  Rows r = db_->run(statement, params);
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  return {!r.rows.empty(), {}};
}

Status AccountStore::putEach(const StoredAccounts& accounts, bool replaceAll) {
  // Must run inside the caller's transaction: if a later insert fails, the rollback brings the
  // removed accounts back. An empty list with replaceAll leaves no accounts.
  if (replaceAll) {
    if (Rows r = db_->run(removeAll, {}); !r.error.empty()) return r.error;
  }
  for (const auto& [userid, account] : accounts) {
    if (Rows r = db_->run(putOne, accountParams(userid, account)); !r.error.empty()) return r.error;
  }
  return {};
}

}  // namespace authsvc::store
