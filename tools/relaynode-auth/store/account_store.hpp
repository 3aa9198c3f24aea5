#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_list.hpp"
#include "store/connection.hpp"

namespace authsvc::store {

// An account as the database keeps it: the password only as a credential (credential.hpp).
struct StoredAccount {
  std::string credential;
  Terms terms;
};

using StoredAccounts = std::vector<std::pair<std::string, StoredAccount>>;

// A value, or the database's reason there is none.
template <class T>
struct Result {
  std::optional<T> value;
  std::string error;
};
using Status = std::string;  // empty on success

// The accounts table over one connection. Every access is one prepared statement; user ids and values
// only ever travel as parameters. Used by one thread at a time.
class AccountStore {
 public:
  // Creates the table if it is missing and prepares the statements.
  static Result<std::unique_ptr<AccountStore>> open(std::unique_ptr<Connection> connection);

  // The account, or an empty optional when there is none.
  Result<std::optional<StoredAccount>> find(std::string_view userid);
  // Each returns false when the account exists (add) or does not (the others).
  Result<bool> add(std::string_view userid, const StoredAccount& account);
  Result<bool> changeTerms(std::string_view userid, const Terms& terms);
  Result<bool> changeCredential(std::string_view userid, std::string_view credential);
  Result<bool> remove(std::string_view userid);
  // Adds or replaces every account given in one transaction; with replaceAll, all others go.
  Status put(const StoredAccounts& accounts, bool replaceAll);
  // Ordered by user id.
  Result<StoredAccounts> list();

 private:
  explicit AccountStore(std::unique_ptr<Connection> connection) : db_(std::move(connection)) {}
  Result<bool> anyRow(std::size_t statement, std::vector<Param> params);
  Status putEach(const StoredAccounts& accounts, bool replaceAll);

  std::unique_ptr<Connection> db_;
};

}  // namespace authsvc::store
