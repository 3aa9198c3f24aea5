#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "account_list.hpp"

namespace authsvc {

// The accounts file, re-read whenever it looks changed, so a test that rewrites it sees the new accounts on
// the very next query. Used from one thread at a time.
class AccountsFile {
 public:
  explicit AccountsFile(std::string path) : path_(std::move(path)) {}

  // The file's accounts when its content changed since the last call (the first call reads it); nullopt
  // when it is unchanged or unreadable, and the accounts returned last stay in force.
  std::optional<AccountMap> changes();
  bool everRead() const { return loaded_.has_value(); }

 private:
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::optional<AccountMap> load();

  std::string path_;
  std::optional<Stamp> loaded_;
  std::int64_t loadedAtNs_ = 0;
  bool failing_ = false;
  std::optional<std::string> text_;  // the accounts last returned came from it
  std::size_t count_ = 0;            // of those accounts
};

}  // namespace authsvc
