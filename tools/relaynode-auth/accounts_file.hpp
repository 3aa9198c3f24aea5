#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "account_list.hpp"

namespace authsvc {

// The accounts file, re-read whenever it looks changed, so a test that rewrites it sees the new accounts on
// the very next query. Used from one thread.
class AccountsFile {
 public:
  explicit AccountsFile(std::string path) : path_(std::move(path)) {}

  // Re-reads the file if it changed; an unreadable file keeps the last good accounts. False while the file
  // has never been read.
  bool refresh();
  const AccountMap& accounts() const { return accounts_; }

 private:
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };

  bool load();

  std::string path_;
  std::optional<Stamp> loaded_;
  std::int64_t loadedAtNs_ = 0;
  bool failing_ = false;
  std::optional<std::string> text_;  // accounts_ came from it; an unchanged re-read is not parsed again
  AccountMap accounts_;
};

}  // namespace authsvc
