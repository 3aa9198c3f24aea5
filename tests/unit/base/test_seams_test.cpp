// The seams are read once, from the environment as the process found it: this binary sets them before
// its first look and holds no other test that reads them.
#include "base/test_seams.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using base::TestSeam;

TEST(TestSeams, OnlyAWholeNumberAboveZeroTakesEffect) {
  struct Case {
    TestSeam seam;
    const char* variable;
    const char* text;  // nullptr: unset
    std::optional<std::uint32_t> value;
  } const cases[] = {
      {TestSeam::handshakeSeconds, "RELAYNODE_TEST_HANDSHAKE_SECONDS", "2", 2},
      {TestSeam::querySeconds, "RELAYNODE_TEST_QUERY_SECONDS", "0", std::nullopt},
      {TestSeam::dialSeconds, "RELAYNODE_TEST_DIAL_SECONDS", "5x", std::nullopt},
      {TestSeam::denialLogSeconds, "RELAYNODE_TEST_DENIAL_LOG_SECONDS", "-3", std::nullopt},
      {TestSeam::targetWaitSeconds, "RELAYNODE_TEST_TARGET_WAIT_SECONDS", nullptr, std::nullopt},
      {TestSeam::sessionClockRate, "RELAYNODE_TEST_SESSION_CLOCK_RATE", "1200", 1200},
      {TestSeam::handoverServingSeconds, "RELAYNODE_TEST_HANDOVER_SERVING_SECONDS", "3", 3},
  };
  for (const auto& c : cases) {
    if (c.text) setenv(c.variable, c.text, 1);
    else unsetenv(c.variable);
  }
  for (const auto& c : cases) EXPECT_EQ(base::testSeam(c.seam), c.value) << c.variable;

  // Read once: a later change of the environment changes nothing.
  setenv("RELAYNODE_TEST_QUERY_SECONDS", "9", 1);
  EXPECT_EQ(base::testSeam(TestSeam::querySeconds), std::nullopt);

  EXPECT_EQ(base::shortenedForTests(TestSeam::handshakeSeconds, std::chrono::seconds(120)), std::chrono::seconds(2));
  EXPECT_EQ(base::shortenedForTests(TestSeam::dialSeconds, std::chrono::seconds(60)), std::chrono::seconds(60));
}

}  // namespace
