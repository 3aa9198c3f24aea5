#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace console {

// What the status page shows of one cached account.
struct AccountRow {
  std::string user;
  std::int64_t upLimit = 0;
  std::int64_t downLimit = 0;
  std::int64_t maxOnline = 0;
  std::int64_t currOnline = 0;
};

// Copies the rows out of the account cache; its lock is held for the copy only.
std::vector<AccountRow> accountRows();
// The page, piece by piece: logout link, version, uptime, live relays, one line per account.
std::string statusPage(std::int64_t uptime, std::int64_t connCount, const std::vector<AccountRow>& rows);

}  // namespace console
