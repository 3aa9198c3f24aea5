#include "usage/quota.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace authsvc {
namespace {

using namespace std::chrono;

std::int64_t at(std::string_view date, int hour = 0, int minute = 0) {
  return duration_cast<seconds>(parseDate(date)->time_since_epoch()).count() + hour * 3600 + minute * 60;
}

HourRange days(std::string_view from, std::string_view to) { return {hourOf(*parseDate(from)), hourOf(*parseDate(to))}; }

Quota quota(std::vector<std::string_view> words) { return *parseQuota(words).quota; }

TEST(QuotaWindow, EachPeriodHoldsTheInstantInUtcDays) {
  struct Case {
    std::vector<std::string_view> words;
    std::int64_t now;
    HourRange window;
  };
  // 2026-12-14 is a Monday, 2027-01-01 a Friday, 2028 a leap year.
  const std::vector<Case> cases{
      {{"1", "day"}, at("2026-12-18", 13, 5), days("2026-12-18", "2026-12-19")},
      {{"1", "day"}, at("2026-12-18", 23, 59), days("2026-12-18", "2026-12-19")},
      {{"1", "week"}, at("2026-12-18", 12), days("2026-12-14", "2026-12-21")},
      {{"1", "week"}, at("2026-12-14"), days("2026-12-14", "2026-12-21")},
      {{"1", "week"}, at("2026-12-20", 23, 59), days("2026-12-14", "2026-12-21")},
      {{"1", "week"}, at("2027-01-01", 8), days("2026-12-28", "2027-01-04")},
      {{"1", "month"}, at("2026-12-18"), days("2026-12-01", "2027-01-01")},
      {{"1", "month"}, at("2028-02-29", 23), days("2028-02-01", "2028-03-01")},
      {{"1", "30", "2026-01-15"}, at("2026-01-15"), days("2026-01-15", "2026-02-14")},
      {{"1", "30", "2026-01-15"}, at("2026-02-13", 23, 59), days("2026-01-15", "2026-02-14")},
      {{"1", "30", "2026-01-15"}, at("2026-02-14"), days("2026-02-14", "2026-03-16")},
      {{"1", "30", "2026-01-15"}, at("2025-12-01"), days("2026-01-15", "2026-02-14")},
      {{"1", "1", "2026-01-15"}, at("2026-03-03", 4), days("2026-03-03", "2026-03-04")},
      {{"1", "total"}, at("2026-12-18"), allHours},
  };
  for (const auto& c : cases) EXPECT_EQ(quotaWindow(quota(c.words), c.now), c.window) << c.words[1] << " " << c.now;
}

TEST(QuotaWords, ParseAndShowAsTheyWereWritten) {
  const std::vector<std::vector<std::string_view>> good{
      {"10000000", "day"}, {"0", "week"}, {"9223372036854775807", "month"}, {"1", "total"}, {"5", "30", "2026-01-15"},
      {"5", "100000", "1970-01-01"}};
  for (const auto& words : good) {
    const auto parsed = parseQuota(words);
    ASSERT_TRUE(parsed.quota) << words[0] << " " << words[1] << ": " << parsed.problem;
    std::vector<std::string> shown{std::to_string(parsed.quota->bytes), periodWord(*parsed.quota)};
    if (!startWord(*parsed.quota).empty()) shown.push_back(startWord(*parsed.quota));
    EXPECT_EQ(shown, std::vector<std::string>(words.begin(), words.end()));
  }
  const std::vector<std::vector<std::string_view>> bad{
      {"10"}, {"-1", "day"}, {"1e6", "day"}, {"9223372036854775808", "day"}, {"10", "year"}, {"10", "day", "2026-01-01"},
      {"10", "0", "2026-01-01"}, {"10", "100001", "2026-01-01"}, {"10", "30"}, {"10", "30", "2026-02-30"},
      {"10", "30", "2026-1-15"}, {"10", "30", "26-01-15xx"}, {"10", "Day"}, {"10", "30", "2026-01-15", "x"}};
  for (const auto& words : bad) EXPECT_FALSE(parseQuota(words).quota) << words.size() << " words from " << words[0];
}

}  // namespace
}  // namespace authsvc
