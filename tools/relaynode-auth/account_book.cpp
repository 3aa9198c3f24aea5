#include "account_book.hpp"

#include "base/output.hpp"

namespace authsvc {
namespace {

// The file holds the passwords in the clear and its copy lives only in memory, so a slow hash would
// protect nothing and only make every rewrite of a large file slow.
constexpr unsigned mirrorIterations = 1;

}  // namespace

AccountBook::AccountBook(std::optional<AccountsFile> mirror, CredentialCheck check)
    : mirror_(std::move(mirror)),
      check_(std::move(check)),
      dummy_(makeCredential("", mirror_ ? mirrorIterations : storedIterations)) {}

bool AccountBook::sync(store::AccountStore& store) {
  if (!mirror_) return true;
  auto changed = mirror_->changes();
  if (!changed) return mirror_->everRead();
  store::StoredAccounts accounts;
  for (auto& [userid, account] : *changed)
    accounts.emplace_back(userid, store::StoredAccount{makeCredential(account.password, mirrorIterations),
                                                       std::move(account.terms)});
  if (store::Status why = store.put(accounts, true); !why.empty())
    base::logLine("Error >>> accounts file not taken over: " + why);
  return true;
}

Verdict AccountBook::decide(store::AccountStore& store, const Query& query) {
  sync(store);
  auto found = store.find(query.userid);
  const bool lastGood = !found.value;
  if (lastGood)
    found.value = recall(query.userid, found.error);
  else
    remember(query.userid, *found.value);
  if (!found.value) return {Verdict::Kind::unavailable, {}, true};

  const Found& account = *found.value;
  // An unknown user costs the same derivation as a wrong password, so the time of an answer does not
  // tell which user ids exist.
  const bool matches = check_(account ? account->credential : dummy_, query.password);
  if (!account) return {Verdict::Kind::unknownUser, {}, lastGood};
  if (!matches) return {Verdict::Kind::wrongPassword, {}, lastGood};
  if (account->quotaUsedUp) return {Verdict::Kind::quotaUsedUp, {}, lastGood};
  return {Verdict::Kind::granted, account->terms, lastGood};
}

void AccountBook::remember(const std::string& userid, const Found& account) {
  std::lock_guard lock(mutex_);
  if (away_) base::logLine("accounts database answers again");
  away_ = false;
  if (account)
    lastRead_.insert_or_assign(userid, *account);
  else
    lastRead_.erase(userid);
}

std::optional<AccountBook::Found> AccountBook::recall(const std::string& userid, const std::string& error) {
  std::lock_guard lock(mutex_);
  if (!away_)
    base::logLine("WARN >>> accounts database unavailable (" + error + "), deciding on the account data last read");
  away_ = true;
  const auto it = lastRead_.find(userid);
  if (it == lastRead_.end()) return std::nullopt;
  return Found{it->second};
}

}  // namespace authsvc
