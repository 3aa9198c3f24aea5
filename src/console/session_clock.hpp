#pragma once
#include <chrono>

namespace console {

// Session lifetimes are measured on a monotonic clock, so setting the wall clock ends no session.
using SessionTime = std::chrono::steady_clock::time_point;

// The session clock. For tests only, RELAYNODE_TEST_SESSION_CLOCK_RATE (a whole number above 1) makes
// it run that many times faster than real time, so a session's lifetime passes in seconds; the node's
// settings are untouched by it.
SessionTime sessionNow();

}  // namespace console
