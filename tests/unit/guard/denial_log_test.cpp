// Refused destinations are logged once per account and address per window, in bounded memory.
#include "guard/denial_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using guard::DenialLog;
using namespace std::chrono_literals;

// Drives the log with times added to a fixed start, so no test sleeps. Asking whether to report
// also records the report: a true answer starts the key's window, and a false one leaves that
// window as it was. The steps share one log and run in time order, so each answer depends on those
// before it.
TEST(DenialLog, OncePerKeyPerWindow) {
  const DenialLog::Clock::time_point t0{};
  struct Step {
    DenialLog::Clock::duration at;
    std::string key;
    bool reported;
  };
  const std::vector<Step> steps = {
      {0s, "10.0.0.1 alice", true},
      {1s, "10.0.0.1 alice", false},
      {1s, "10.0.0.1 bob", true},      // another account
      {2s, "10.0.0.2 alice", true},    // another address
      {59s, "10.0.0.1 alice", false},
      {60s, "10.0.0.1 alice", true},   // a window after its last report
      {61s, "10.0.0.1 bob", true},
      {100s, "10.0.0.1 alice", false},
      {120s, "10.0.0.1 alice", true},
  };
  DenialLog log(60s, 100);
  for (const auto& s : steps)
    EXPECT_EQ(log.shouldReport(s.key, t0 + s.at), s.reported)
        << s.key << " at " << std::chrono::duration_cast<std::chrono::seconds>(s.at).count() << " s";
}

TEST(DenialLog, ACycleOfDestinationsForgetsTheOldestInsteadOfGrowing) {
  const DenialLog::Clock::time_point t0{};
  DenialLog log(60s, 3);
  // All 1000 calls fall within one second of a 60 s window, so only the cap of 3 can make the log
  // forget.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(log.shouldReport("10.0.0." + std::to_string(i) + " mallory", t0 + std::chrono::milliseconds(i)));
    EXPECT_LE(log.size(), 3u);
  }
  // The three latest are remembered, the rest were pushed out.
  EXPECT_FALSE(log.shouldReport("10.0.0.999 mallory", t0 + 1s));
  // A false answer adds nothing, so the order holds. The check for 996 comes last because its true
  // answer stores a key again.
  EXPECT_FALSE(log.shouldReport("10.0.0.997 mallory", t0 + 1s));
  EXPECT_TRUE(log.shouldReport("10.0.0.996 mallory", t0 + 1s));
}

TEST(DenialLog, ExpiredReportsLeave) {
  const DenialLog::Clock::time_point t0{};
  DenialLog log(60s, 100);
  for (int i = 0; i < 50; ++i) log.shouldReport(std::to_string(i) + " k", t0);
  EXPECT_EQ(log.size(), 50u);
  // The window's end is inclusive: at exactly 60 s this call clears all 50 old keys and leaves its
  // own.
  EXPECT_TRUE(log.shouldReport("later", t0 + 60s));
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
