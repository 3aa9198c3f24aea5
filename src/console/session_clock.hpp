#pragma once
#include <chrono>

namespace console {

// Session lifetimes are measured on a monotonic clock, so setting the wall clock ends no session.
using SessionTime = std::chrono::steady_clock::time_point;

// The session clock. Tests make it run many times faster than real time (TestSeam::sessionClockRate),
// so that a session's lifetime passes in seconds.
SessionTime sessionNow();

}  // namespace console
