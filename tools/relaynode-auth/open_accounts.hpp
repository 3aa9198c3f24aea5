#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "account_book.hpp"
#include "options.hpp"
#include "store/account_store.hpp"

namespace authsvc {

struct OpenAccounts {
  std::unique_ptr<AccountBook> book;
  std::vector<std::unique_ptr<store::AccountStore>> stores;  // one per store thread
};

// The accounts the options name: a database, or an accounts file mirrored into a private database in
// memory. nullopt, with the reason logged, when the service cannot start on them.
std::optional<OpenAccounts> openAccounts(const Options& options);

}  // namespace authsvc
