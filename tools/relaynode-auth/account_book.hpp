#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "accounts_file.hpp"
#include "answer.hpp"
#include "credential.hpp"
#include "store/account_store.hpp"

namespace authsvc {

// Decides queries from the accounts database, on the store threads. When the database cannot answer, a
// user is decided on the account data last read for them, so a brief outage does not lock out the
// fleet's users; the log says when that starts and ends.
class AccountBook {
 public:
  using CredentialCheck = std::function<bool(std::string_view credential, std::string_view password)>;

  // With a mirror, the accounts file is the source of the accounts: its content replaces the store's
  // whenever it changes. A mirror needs a single store thread. check is checkCredential but in tests.
  explicit AccountBook(std::optional<AccountsFile> mirror = std::nullopt, CredentialCheck check = checkCredential);

  // Brings the store up to the accounts file, if there is one. False while the file was never readable.
  bool sync(store::AccountStore& store);

  Verdict decide(store::AccountStore& store, const Query& query);

 private:
  using Found = std::optional<store::StoredAccount>;

  // Notes what the database said about a user; one it no longer has is forgotten.
  void remember(const std::string& userid, const Found& account);
  // What the database last said about a user, after it failed with error; nullopt when it said nothing.
  std::optional<Found> recall(const std::string& userid, const std::string& error);

  std::optional<AccountsFile> mirror_;
  CredentialCheck check_;
  // What an unknown user's password is checked against, made at the cost of the store's credentials.
  std::string dummy_;
  std::mutex mutex_;  // for the two below: every store thread decides queries
  std::unordered_map<std::string, store::StoredAccount> lastRead_;
  bool away_ = false;
};

}  // namespace authsvc
