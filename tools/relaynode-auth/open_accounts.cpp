#include "open_accounts.hpp"

#include "base/output.hpp"
#include "store/location.hpp"

namespace authsvc {
namespace {

// Connections to a database, each with a thread: enough that a slow round trip leaves others free.
constexpr std::size_t databaseThreads = 4;

}  // namespace

std::optional<OpenAccounts> openAccounts(const Options& options) {
  const bool mirror = options.db.empty();
  const auto location = mirror ? store::Location::memory() : store::Location::parse(options.db);
  OpenAccounts open;
  // Each connection to memory is a database of its own, and the mirror writes through only one of them.
  for (std::size_t i = 0; i < (mirror ? 1 : databaseThreads); ++i) {
    auto opened = location.open();
    if (!opened.value) {
      base::logLine("Fatal >>> accounts database " + location.shown() + ": " + opened.error);
      return std::nullopt;
    }
    open.stores.push_back(std::move(*opened.value));
  }
  open.book = std::make_unique<AccountBook>(mirror ? std::optional(AccountsFile(options.accounts)) : std::nullopt);
  if (!open.book->sync(*open.stores.front())) return std::nullopt;
  if (!mirror) base::logLine("accounts database " + location.shown());
  return open;
}

}  // namespace authsvc
