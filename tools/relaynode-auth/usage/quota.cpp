/*
 * Parses quotas and dates from words, writes them back as words, and works out which hours a quota
 * covers at a given moment. Day arithmetic is done on UTC calendar days and turned into hours
 * last, with the end hour excluded. parseQuota sets the limits quotaWindow relies on, above all
 * that a period of days is at least one day long.
 */
#include "usage/quota.hpp"

#include <array>
#include <algorithm>
#include <cstdio>

#include "base/number.hpp"

namespace authsvc {
namespace {

using namespace std::chrono;

constexpr std::array<std::pair<std::string_view, Quota::Period>, 4> periodNames{{
    {"day", Quota::Period::day},
    {"week", Quota::Period::week},
    {"month", Quota::Period::month},
    {"total", Quota::Period::total},
}};

// A run of days longer than this is no use as a period and would only overflow the arithmetic.
constexpr unsigned maxDays = 100000;

HourRange daysFrom(sys_days first, int count) { return {hourOf(first), hourOf(first + days{count})}; }

}  // namespace

std::int64_t hourOf(sys_days day) { return duration_cast<hours>(day.time_since_epoch()).count(); }

HourRange quotaWindow(const Quota& quota, std::int64_t now) {
  // Rounds down, not toward zero, so an instant before 1970 also falls on its own day.
  const sys_days today = floor<days>(sys_seconds{seconds{now}});
  switch (quota.period) {
    case Quota::Period::day:
      return daysFrom(today, 1);
    case Quota::Period::week:
      // iso_encoding runs from 1 for Monday to 7 for Sunday, so a Thursday goes back 3 days and a
      // Monday none.
      return daysFrom(today - days{weekday(today).iso_encoding() - 1}, 7);
    case Quota::Period::month: {
      const year_month_day date(today);
      const year_month first = date.year() / date.month();
      // Adding a month to a year_month carries into the next year, so December ends at the first
      // hour of January.
      return {hourOf(sys_days(first / 1)), hourOf(sys_days((first + months{1}) / 1))};
    }
    case Quota::Period::days: {
      // quota.days must not be zero here, as it divides below. With start 2026-01-15 and 30 days,
      // 2026-02-20 is 36 days in, so one run is complete and the window goes from 2026-02-14 up to
      // 2026-03-16. The clamp to 0 gives a date before the start the first run.
      const auto since = std::max<std::int64_t>(0, (today - quota.start).count());
      const std::int64_t runs = since / quota.days;
      return daysFrom(quota.start + days{runs * quota.days}, static_cast<int>(quota.days));
    }
    case Quota::Period::total:
      break;
  }
  return allHours;
}

QuotaResult parseQuota(std::span<const std::string_view> words) {
  if (words.size() < 2 || words.size() > 3) return {std::nullopt, "a quota is BYTES PERIOD [START]"};
  Quota q;
  const auto bytes = base::parseWhole<std::uint64_t>(words[0]);
  // Stored as a signed 64-bit integer.
  if (!bytes || *bytes > std::uint64_t(INT64_MAX)) return {std::nullopt, "BYTES is a whole number of bytes"};
  q.bytes = *bytes;
  // Names are tried before numbers, so a word that is neither gets the PERIOD message below.
  const auto named = std::find_if(periodNames.begin(), periodNames.end(), [&](auto& p) { return p.first == words[1]; });
  if (named != periodNames.end()) {
    if (words.size() != 2) return {std::nullopt, "only a period of days has a START"};
    q.period = named->second;
    return {q, {}};
  }
  const auto count = base::parseWhole<unsigned>(words[1]);
  if (!count || *count == 0 || *count > maxDays)
    return {std::nullopt, "PERIOD is day, week, month, total or a number of days from 1 to 100000"};
  // A missing START and an unreadable one both end up as nullopt and share one message.
  const auto start = words.size() == 3 ? parseDate(words[2]) : std::nullopt;
  if (!start) return {std::nullopt, "a period of days needs its START as YYYY-MM-DD"};
  q.period = Quota::Period::days;
  q.days = *count;
  q.start = *start;
  return {q, {}};
}

std::string periodWord(const Quota& quota) {
  for (const auto& [name, period] : periodNames)
    if (period == quota.period) return std::string(name);
  // Period::days has no entry in periodNames, so it falls through to its count, the form
  // parseQuota reads back.
  return std::to_string(quota.days);
}

std::string startWord(const Quota& quota) {
  return quota.period == Quota::Period::days ? dateText(quota.start) : std::string();
}

std::optional<sys_days> parseDate(std::string_view text) {
  // The fixed length and dash positions make the leading zeros compulsory: 2026-1-5 is refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = base::parseWhole<unsigned>(text.substr(0, 4));
  const auto m = base::parseWhole<unsigned>(text.substr(5, 2));
  const auto d = base::parseWhole<unsigned>(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const year_month_day date{year(static_cast<int>(*y)), month(*m), day(*d)};
  // Without this check the conversion would roll an impossible day over, turning 2026-02-30 into
  // 2026-03-02.
  if (!date.ok()) return std::nullopt;
  return sys_days(date);
}

std::string dateText(sys_days day) {
  const year_month_day date(day);
  std::array<char, 16> out{};
  const int n = std::snprintf(out.data(), out.size(), "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                              unsigned(date.day()));
  return std::string(out.data(), static_cast<std::size_t>(n));
}

}  // namespace authsvc
