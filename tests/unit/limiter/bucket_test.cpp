#include "limiter/bucket.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace limiter {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t t0 = 7'000 * ms;  // arbitrary clock reading at creation
constexpr std::int64_t defaultRate = 104858000;  // 102400 KB/s

TEST(MakeBucket, DerivesTokensPerWindow) {
  struct Case {
    std::int64_t rate, windowMs, ratePerWindow, window;
  };
  const std::int64_t huge = 9223372036854775000;  // largest rate the installation can produce
  const Case cases[] = {
      {2000, 1, 2, 1},
      {defaultRate, 1, 104858, 1},
      {20000, 10, 200, 10},
      {2000, 0, 2, 1},          // window raised to 1 ms
      {2000, 5000, 2000, 1000}, // window cut to 1 s
      {500, 1, 1, 2},           // under one token per ms: one token per longer window
      {3, 1, 1, 333},
      {1, 1, 1, 1000},
      {0, 1, 0, 1},
      {-5, 1, 0, 1},
      {huge, 1000, huge, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " window " << c.windowMs);
    const Bucket b = makeBucket(c.rate, c.windowMs, t0);
    EXPECT_EQ(b.capacity, c.rate);
    EXPECT_EQ(b.rate, c.rate);
    EXPECT_EQ(b.bucket, 0);
    EXPECT_EQ(b.ratePerWindow, c.ratePerWindow);
    EXPECT_EQ(b.window, c.window);
    EXPECT_EQ(b.last, t0);
  }
}

TEST(Unmetered, OnlyEmptyRequestsAndUnlimitedBucketsSkipTheLock) {
  EXPECT_TRUE(unmetered(makeBucket(0, 1, t0), 1 << 20));
  EXPECT_TRUE(unmetered(makeBucket(-1, 1, t0), 5));
  EXPECT_TRUE(unmetered(makeBucket(2000, 1, t0), 0));
  EXPECT_TRUE(unmetered(makeBucket(2000, 1, t0), -3));
  EXPECT_FALSE(unmetered(makeBucket(2000, 1, t0), 1));
}

// What a reader may size its next read by: the accrual a grant would see, capped at the capacity, and
// nothing taken; a grant of exactly that many then succeeds.
TEST(TokensAt, AccruedWholeWindowsUpToTheCapacityWithoutTakingThem) {
  const Bucket b = makeBucket(2000, 1, t0);  // 2 tokens per 1 ms window, capacity 2000
  struct Case {
    std::int64_t afterNs;
    std::int64_t tokens;
  };
  const Case cases[] = {{0, 0}, {999'999, 0}, {ms, 2}, {1'900'000, 2}, {10 * ms, 20}, {5'000 * ms, 2000}};
  for (const Case& c : cases) {
    Bucket copy = b;
    EXPECT_EQ(tokensAt(copy, t0 + c.afterNs), c.tokens) << c.afterNs;
    EXPECT_EQ(copy, b);
    if (c.tokens > 0) EXPECT_TRUE(takeTokens(copy, c.tokens, t0 + c.afterNs).granted) << c.afterNs;
  }
  Bucket early = b;
  EXPECT_FALSE(takeTokens(early, 21, t0 + 10 * ms).granted);
  EXPECT_EQ(tokensAt(makeBucket(0, 1, t0), t0 + 5'000 * ms), 0);  // unlimited: no bucket to hold tokens
}

TEST(TakeTokens, OneKilobytePerSecondGrantsAFullReadOnlyOnceItHasAccrued) {
  Bucket b = makeBucket(2000, 1, t0);
  const Bucket created = b;

  Attempt a = takeTokens(b, 32768, t0);
  EXPECT_FALSE(a.granted);
  EXPECT_EQ(a.sleepMs, 16384);
  EXPECT_EQ(b, created);

  // One nanosecond short: 16383 whole windows, two tokens missing.
  a = takeTokens(b, 32768, t0 + 16384 * ms - 1);
  EXPECT_FALSE(a.granted);
  EXPECT_EQ(a.sleepMs, 1);
  EXPECT_EQ(b, created);

  a = takeTokens(b, 32768, t0 + 16384 * ms);
  EXPECT_TRUE(a.granted);
  EXPECT_EQ(b.bucket, 0);
  EXPECT_EQ(b.last, t0 + 16384 * ms);
}

TEST(TakeTokens, DefaultRateReadRightAfterCreation) {
  struct Case {
    const char* name;
    std::int64_t firstLook;  // after creation
    bool grantedAtOnce;
  };
  const Case cases[] = {
      {"less than a window", ms - 1, false},
      {"exactly a window", ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bucket b = makeBucket(defaultRate, 1, t0);
    std::int64_t now = t0 + c.firstLook;
    Attempt a = takeTokens(b, 32768, now);
    EXPECT_EQ(a.granted, c.grantedAtOnce);
    if (!a.granted) {
      EXPECT_EQ(a.sleepMs, 1);
      now += a.sleepMs * ms;
      a = takeTokens(b, 32768, now);
      EXPECT_TRUE(a.granted);
    }
    EXPECT_EQ(b.bucket, 104858 - 32768);
    EXPECT_EQ(b.last, now);
  }
}

TEST(TakeTokens, PartOfAWindowIsDroppedAtAGrant) {
  Bucket b = makeBucket(2000, 1, t0);
  ASSERT_TRUE(takeTokens(b, 2, t0 + 1900'000).granted);
  EXPECT_EQ(b.bucket, 0);
  // Only 0.6 ms since the grant, though 2.5 ms since creation.
  const Attempt a = takeTokens(b, 2, t0 + 2500'000);
  EXPECT_FALSE(a.granted);
  EXPECT_EQ(a.sleepMs, 1);
  EXPECT_TRUE(takeTokens(b, 2, t0 + 2900'000).granted);
}

TEST(TakeTokens, IdleSpellFillsUpToTheCeiling) {
  Bucket b = makeBucket(2000, 1, t0);
  ASSERT_TRUE(takeTokens(b, 1, t0 + 10'000 * ms).granted);
  EXPECT_EQ(b.bucket, 1999);

  // A request above capacity raises the ceiling to itself.
  ASSERT_TRUE(takeTokens(b, 32768, t0 + 100'000 * ms).granted);
  EXPECT_EQ(b.bucket, 0);

  // A month idle at the largest rate: the fresh tokens would not fit in 64 bits uncapped.
  const std::int64_t huge = 9223372036854775000;
  Bucket big = makeBucket(huge, 1, t0);
  ASSERT_TRUE(takeTokens(big, 1, t0 + 3'000'000'000 * ms).granted);
  EXPECT_EQ(big.bucket, huge - 1);
}

TEST(TakeTokens, SleepIsWholeWindowsForTheMissingTokens) {
  struct Case {
    std::int64_t rate, windowMs, tokens, sleepMs;
  };
  const Case cases[] = {
      {2000, 1, 2001, 1000},
      {2000, 1, 1, 1},      // less than one window missing still sleeps a window
      {500, 1, 10, 20},     // one token per 2 ms window
      {20000, 10, 1000, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " tokens " << c.tokens);
    Bucket b = makeBucket(c.rate, c.windowMs, t0);
    const Attempt a = takeTokens(b, c.tokens, t0);
    EXPECT_FALSE(a.granted);
    EXPECT_EQ(a.sleepMs, c.sleepMs);
  }
}

}  // namespace
}  // namespace limiter
