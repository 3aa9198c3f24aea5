#include "limiter/registry.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "limiter/ratelimiter.hpp"

namespace limiter {
namespace {

TEST(InstallRate, CutsTheByteSpeedToThousandsPlusOneThousand) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1, 2000},
      {100, 103000},
      {1024, 1049000},
      {102400, 104858000},                     // the default speed
      {max / 1024, 9223372036854775000},       // largest speed that still fits in bytes
      {max / 1024 + 1, 10486000},              // beyond: taken as 10485760 bytes
      {max, 10486000},
  };
  for (const auto& [kbps, rate] : cases) EXPECT_EQ(installRate(kbps), rate) << kbps << " KB/s";
}

TEST(LimiterRegistry, InstallationReplacesBothLimitersAndHoldersKeepTheOldOnes) {
  EXPECT_EQ(limiters().find("alice-up"), nullptr);
  installLimiters("alice", 1, 100);
  const auto up = limiters().find("alice-up");
  const auto down = limiters().find("alice-down");
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  EXPECT_NE(up, down);

  installLimiters("alice", 1, 100);
  EXPECT_NE(limiters().find("alice-up"), up);
  EXPECT_NE(limiters().find("alice-down"), down);
  EXPECT_EQ(up.use_count(), 1);  // only the running relay's copy is left, and it still works
  EXPECT_EQ(up->tryAcquire(0), 0);
  EXPECT_EQ(limiters().find("bob-up"), nullptr);
}

}  // namespace
}  // namespace limiter
