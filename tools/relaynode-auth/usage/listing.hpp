#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/account_store.hpp"
#include "usage/quota.hpp"

namespace authsvc {

// What a billing system asks: one account or all, over whole UTC days from `from` through `to` (either
// open-ended when absent).
struct UsageQuery {
  std::optional<std::string> user;
  std::optional<std::string> from;  // YYYY-MM-DD as given
  std::optional<std::string> to;
  HourRange hours = allHours;
};

// Fills in the hours of the query's dates; the reason when a date is not YYYY-MM-DD or to is before from.
std::string resolveDates(UsageQuery& query);

// "# userid up down" and a line per account.
std::string usageTable(const std::vector<store::UsageTotal>& totals);
// {"from":"YYYY-MM-DD"|null,"to":...,"usage":[{"user":"alice","up":N,"down":N},...]}
std::string usageJson(const UsageQuery& query, const std::vector<store::UsageTotal>& totals);

}  // namespace authsvc
