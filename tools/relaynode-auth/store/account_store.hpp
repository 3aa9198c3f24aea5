#pragma once
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_list.hpp"
#include "store/connection.hpp"
#include "usage/quota.hpp"
#include "usage/report.hpp"

namespace authsvc::store {

// An account as the database keeps it: the password only as a credential (credential.hpp).
struct StoredAccount {
  std::string credential;
  Terms terms;
  // Filled by find only: the account's quota, and whether its current period has used it up.
  std::optional<Quota> quota{};
  bool quotaUsedUp = false;
};

// Bytes an account moved in a range of hours.
struct UsageTotal {
  std::string user;
  std::uint64_t up = 0;
  std::uint64_t down = 0;
  bool operator==(const UsageTotal&) const = default;
};

using StoredAccounts = std::vector<std::pair<std::string, StoredAccount>>;

// A value, or the database's reason there is none.
template <class T>
struct Result {
  std::optional<T> value;
  std::string error;
};
using Status = std::string;  // empty on success

// The accounts, their quotas and their usage over one connection. Every access is prepared statements,
// several in one transaction where they must stand or fall together; user ids and values only ever
// travel as parameters. Used by one thread at a time.
class AccountStore {
 public:
  // Creates the tables that are missing and prepares the statements.
  static Result<std::unique_ptr<AccountStore>> open(std::unique_ptr<Connection> connection);

  // The account, or an empty optional when there is none; its quota judged at now (Unix seconds).
  Result<std::optional<StoredAccount>> find(std::string_view userid, std::int64_t now = std::time(nullptr));
  // Each returns false when the account exists (add) or does not (the others).
  Result<bool> add(std::string_view userid, const StoredAccount& account);
  Result<bool> changeTerms(std::string_view userid, const Terms& terms);
  Result<bool> changeCredential(std::string_view userid, std::string_view credential);
  // Takes the account's quota with it; its usage stays on record.
  Result<bool> remove(std::string_view userid);
  // Adds or replaces every account given in one transaction; with replaceAll, all others go.
  Status put(const StoredAccounts& accounts, bool replaceAll);
  // Ordered by user id.
  Result<StoredAccounts> list();

  // Sets or (nullopt) clears the quota of an account; false when there is no such account.
  Result<bool> setQuota(std::string_view userid, const std::optional<Quota>& quota);
  // The quota of an account, whether or not the account exists.
  Result<std::optional<Quota>> quota(std::string_view userid);

  // Adds a report's bytes to the hour of its time, unless the report was taken before: in one
  // transaction with the note that it was taken, so every instance of the service sharing the database
  // takes it once. True when taken now, false when it was taken before.
  Result<bool> record(const UsageReport& report);
  // The users among those given whose quota's current period (at now) is used up.
  Result<std::vector<std::string>> exhausted(const std::vector<UsageEntry>& entries, std::int64_t now);
  // Bytes up and down together an account moved in a range of hours.
  Result<std::uint64_t> used(std::string_view userid, HourRange hours);
  // Bytes per account in a range of hours, ordered by user id; of one account only when user is given.
  Result<std::vector<UsageTotal>> usage(const std::optional<std::string>& user, HourRange hours);

 private:
  explicit AccountStore(std::unique_ptr<Connection> connection) : db_(std::move(connection)) {}
  Result<bool> anyRow(std::size_t statement, std::vector<Param> params);
  Status putEach(const StoredAccounts& accounts, bool replaceAll);
  // Runs steps in one writing transaction: committed when it returns empty, else rolled back.
  template <class Steps>
  Status inTransaction(Steps steps) {
    if (Status why = db_->execute(db_->dialect().beginWrite); !why.empty()) return why;
    Status why = steps();
    if (why.empty()) why = db_->execute("COMMIT");
    if (!why.empty()) db_->execute("ROLLBACK");
    return why;
  }
  Result<bool> usedUp(std::string_view userid, const Quota& quota, std::int64_t now);

  std::unique_ptr<Connection> db_;
};

}  // namespace authsvc::store
