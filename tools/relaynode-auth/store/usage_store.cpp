// The usage half of AccountStore: reports taken once, bytes per account per hour, quotas judged on them.
#include "base/number.hpp"
#include "store/account_store.hpp"
#include "store/statements.hpp"

namespace authsvc::store {
namespace {

// User id columns are blobs, and SQLite never finds a text value equal to a blob, so an id bound
// as text would match nothing.
Param blob(std::string_view bytes) { return {std::string(bytes), ParamType::blob}; }

// A count the statement cast to text; a NULL (a sum over no rows) is zero.
std::optional<std::uint64_t> countOf(const Value& value) {
  return value ? base::parseWhole<std::uint64_t>(*value) : std::optional<std::uint64_t>(0);
}

}  // namespace

// Marks the report first and adds its bytes only if the mark returns a row. With seq 5 stored,
// another 5 returns none and nothing is added, while 6 does. A repeat is therefore a success
// holding false, and an error means the report could not be recorded.
Result<bool> AccountStore::record(const UsageReport& report) {
  bool taken = false;
  // All entries go to the hour of the report's own time, not of its arrival: 7200 to 10799 seconds
  // is hour 2.
  const std::int64_t hour = report.time / 3600;
  const Status why = inTransaction([&]() -> Status {
    Rows mark = db_->run(markReport, std::vector<Param>{{report.node}, {report.boot},
                                                        integerParam(std::int64_t(report.seq))});
    taken = !mark.rows.empty();
    // For a repeat mark.error is empty, so this leaves the job early without reporting a failure.
    if (!mark.error.empty() || !taken) return mark.error;
    for (const UsageEntry& e : report.entries) {
      if (e.up == 0 && e.down == 0) continue;
      const std::vector<Param> params{blob(e.user), integerParam(hour), integerParam(std::int64_t(e.up)),
                                      integerParam(std::int64_t(e.down))};
      if (Rows r = db_->run(addUsage, params); !r.error.empty()) return r.error;
    }
    return {};
  });
  if (!why.empty()) return {std::nullopt, why};
  return {taken, {}};
}

// Checks the stored sums, not the byte counts in entries, so a report's own bytes count only once
// record has added them. Users without a quota are skipped, and one failed lookup fails the whole
// call.
Result<std::vector<std::string>> AccountStore::exhausted(const std::vector<UsageEntry>& entries, std::int64_t now) {
  std::vector<std::string> users;
  for (const UsageEntry& e : entries) {
    auto q = quota(e.user);
    if (!q.value) return {std::nullopt, std::move(q.error)};
    if (!*q.value) continue;
    auto used = usedUp(e.user, **q.value, now);
    if (!used.value) return {std::nullopt, std::move(used.error)};
    if (*used.value) users.push_back(e.user);
  }
  return {std::move(users), {}};
}

Result<std::vector<UsageTotal>> AccountStore::usage(const std::optional<std::string>& user, HourRange hours) {
  std::vector<Param> params{integerParam(hours.from), integerParam(hours.to)};
  // Both statements take the hours as $1 and $2, so the user has to come last, as $3.
  if (user) params.push_back(blob(*user));
  Rows r = db_->run(user ? usageOfOne : usageOfAll, params);
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  std::vector<UsageTotal> totals;
  for (const auto& row : r.rows) {
    const auto up = countOf(row[1]);
    const auto down = countOf(row[2]);
    // A bad count fails the listing instead of passing for zero. Accounts with no usage in the
    // range have no row at all.
    if (!row[0] || !up || !down) return {std::nullopt, "usage row without user id or with a bad count"};
    totals.push_back({*row[0], *up, *down});
  }
  return {std::move(totals), {}};
}

Result<std::uint64_t> AccountStore::used(std::string_view userid, HourRange hours) {
  Rows r = db_->run(usedIn, std::vector<Param>{blob(userid), integerParam(hours.from), integerParam(hours.to)});
  if (!r.error.empty()) return {std::nullopt, std::move(r.error)};
  auto sum = r.rows.empty() ? std::optional<std::uint64_t>(0) : countOf(r.rows.front()[0]);
  if (!sum) return {std::nullopt, "usage sum is not a count"};
  return {sum, {}};
}

Result<bool> AccountStore::usedUp(std::string_view userid, const Quota& quota, std::int64_t now) {
  const auto sum = used(userid, quotaWindow(quota, now));
  if (!sum.value) return {std::nullopt, sum.error};
  // Reaching the limit exactly counts as used up, so a quota of 0 bytes is exhausted before any
  // traffic.
  return {*sum.value >= quota.bytes, {}};
}

}  // namespace authsvc::store
