#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace authsvc {

// Hours since the Unix epoch, UTC: the unit usage is stored in. A range is [from, to).
struct HourRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const HourRange&) const = default;
};

// The first hour of a day.
std::int64_t hourOf(std::chrono::sys_days day);

// Every hour there can be: what a total quota or an open-ended listing covers.
inline constexpr HourRange allHours{0, std::int64_t{1} << 62};

// A traffic allowance (bytes up and down together) per period: the calendar day, the ISO week (from
// Monday), the calendar month, every run of `days` days counted from `start`, or in total. All in UTC.
struct Quota {
  enum class Period { day, week, month, days, total };
  std::uint64_t bytes = 0;
  Period period = Period::total;
  unsigned days = 0;                          // of Period::days
  std::chrono::sys_days start{};              // of Period::days
  bool operator==(const Quota&) const = default;
};

// The hours of the period that holds the instant `now` (Unix seconds). Before the start of a run of
// days, the first run.
HourRange quotaWindow(const Quota& quota, std::int64_t now);

// The quota of the words "BYTES PERIOD [START]", PERIOD being day, week, month, total or a number of days
// that START (YYYY-MM-DD) begins; or the reason they are refused.
struct QuotaResult {
  std::optional<Quota> quota;
  std::string problem;
};
QuotaResult parseQuota(std::span<const std::string_view> words);

// The period and its start as stored and shown: "month" and "", or "30" and "2026-01-15".
std::string periodWord(const Quota& quota);
std::string startWord(const Quota& quota);

// A calendar date written YYYY-MM-DD; nullopt for anything else or a day the calendar lacks.
std::optional<std::chrono::sys_days> parseDate(std::string_view text);
std::string dateText(std::chrono::sys_days day);

}  // namespace authsvc
