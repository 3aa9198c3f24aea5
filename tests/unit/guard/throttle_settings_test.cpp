// The throttle's setting: every key needed once, durations with their unit, and a reason for each
// text that is refused.
#include <gtest/gtest.h>

#include <vector>

#include "guard/throttle_settings.hpp"

namespace {

using namespace std::chrono_literals;
using guard::parseThrottle;

// Checks the parser that turns the throttle's setting text into a limit and three durations. Its
// result has three forms: settings with an empty error, neither settings nor error for an empty
// text, and no settings with a one-line reason for anything else. The accepted and refused texts
// together mark the edges of each range.
TEST(ThrottleSettings, ReadsEveryKeyInAnyOrder) {
  struct Case {
    std::string text;
    std::uint32_t limit;
    // Durations compare by length whatever their unit, so a window of 15m equals 15min held here
    // as 900000 ms.
    std::chrono::milliseconds window, delay, maxDelay;
  } const cases[] = {
      {"limit=5,window=15m,delay=2s,maxdelay=60s", 5, 15min, 2s, 60s},
      {"maxdelay=1s,delay=250ms,window=3s,limit=1", 1, 3s, 250ms, 1s},
      {"limit=100000,window=24h,delay=1ms,maxdelay=1ms", 100000, 24h, 1ms, 1ms},
      {"limit=3,window=1h,delay=1m,maxdelay=2m", 3, 1h, 1min, 2min},
  };
  for (const auto& c : cases) {
    const auto parsed = parseThrottle(c.text);
    ASSERT_TRUE(parsed.settings) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.settings->limit, c.limit) << c.text;
    EXPECT_EQ(parsed.settings->window, c.window) << c.text;
    EXPECT_EQ(parsed.settings->delay, c.delay) << c.text;
    EXPECT_EQ(parsed.settings->maxDelay, c.maxDelay) << c.text;
    EXPECT_EQ(parsed.error, "");
  }
}

TEST(ThrottleSettings, EmptyTextIsOff) {
  // Empty text is the one input that yields no settings without being an error.
  const auto parsed = parseThrottle("");
  EXPECT_FALSE(parsed.settings);
  EXPECT_EQ(parsed.error, "");
}

TEST(ThrottleSettings, RefusesAnythingElseWithAReason) {
  // This lacks the limit, so it is refused on its own. With a valid limit in front it is complete,
  // which leaves each text built that way with just the fault it adds.
  const std::string ok = "window=15m,delay=2s,maxdelay=60s";
  // Several values lie one step past an accepted one: limit 100001 against 100000, and 25h against
  // 24h. The twenty-digit limit does not fit in 64 bits. The last text gives its length of 9
  // because a plain C string would end at the zero byte and lose the comma.
  for (const std::string& text : std::vector<std::string>{
           "on", "5", ",", "limit=5", ok, "limit=5," + ok + ",",   // keys missing, a trailing comma
           ",limit=5," + ok, "limit=5,," + ok,                      // empty items
           "limit=5,limit=6," + ok, "limit=5," + ok + ",delay=3s",  // a key twice
           "limit=5," + ok + ",burst=3", "Limit=5," + ok,           // unknown keys, case matters
           "limit=0," + ok, "limit=-1," + ok, "limit=100001," + ok, "limit=5x," + ok, "limit=," + ok,
           "limit=99999999999999999999," + ok, "limit =5," + ok, "limit= 5," + ok,
           "limit=5,window=15,delay=2s,maxdelay=60s",               // no unit
           "limit=5,window=15d,delay=2s,maxdelay=60s",              // unknown unit
           "limit=5,window=0s,delay=2s,maxdelay=60s",               // nothing
           "limit=5,window=25h,delay=2s,maxdelay=60s",              // beyond a day
           "limit=5,window=1.5m,delay=2s,maxdelay=60s", "limit=5,window=-1m,delay=2s,maxdelay=60s",
           "limit=5,window=m,delay=2s,maxdelay=60s", "limit=5,window=2 s,delay=2s,maxdelay=60s",
           "limit=5,window=15m,delay=2s,maxdelay=1s",               // the longest delay below the first
           "limit=5 ,window=15m,delay=2s,maxdelay=60s", "limit=5;window=15m;delay=2s;maxdelay=60s",
           std::string("limit=5\0,", 9) + ok,
       }) {
    const auto parsed = parseThrottle(text);
    EXPECT_FALSE(parsed.settings) << text;
    EXPECT_NE(parsed.error, "") << text;
    // The reason has to stay on one line even when the refused text is odd.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << text;
  }
}

}  // namespace
