#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

// Every test seam of the node and of relaynode-auth: an environment variable that only tests set, so that
// a test need not wait out a real limit; no setting or usage line shows them. Each holds a whole number
// above 0; any other value, or none, leaves the normal behaviour. All are read once, at the first use of
// any of them.
namespace base {

enum class TestSeam {
  handshakeSeconds,   // RELAYNODE_TEST_HANDSHAKE_SECONDS: the handshake limit of handshake_limit.hpp
  querySeconds,       // RELAYNODE_TEST_QUERY_SECONDS: the authorization service's 30 s to answer
  dialSeconds,        // RELAYNODE_TEST_DIAL_SECONDS: a target's 60 s to answer a SOCKS5 CONNECT
  denialLogSeconds,   // RELAYNODE_TEST_DENIAL_LOG_SECONDS: the minute within which a refused destination
                      // is logged once
  targetWaitSeconds,  // RELAYNODE_TEST_TARGET_WAIT_SECONDS: the 15 minutes a plain HTTP request's target
                      // may keep the node waiting
  sessionClockRate,   // RELAYNODE_TEST_SESSION_CLOCK_RATE: how many times faster than real time the
                      // console's session clock runs
  handoverServingSeconds,  // RELAYNODE_TEST_HANDOVER_SERVING_SECONDS: the 30 s a successor has to report
                           // that it serves
  usageSampleSeconds, // RELAYNODE_TEST_USAGE_SAMPLE_SECONDS: the 5 s between samples of the live meters
};

// The number a test gave the seam, or nullopt.
std::optional<std::uint32_t> testSeam(TestSeam seam);

// normal, or the seconds a test gave the seam instead.
std::chrono::seconds shortenedForTests(TestSeam seam, std::chrono::seconds normal);

}  // namespace base
