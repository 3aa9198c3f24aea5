#pragma once
// The main thread only watches the workers: it polls their progress.
#include "common.hpp"

#include <thread>

namespace loadgen {

// Polls `done` until it holds or `seconds` pass; says whether it held.
template <class Pred>
bool waitFor(Pred done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace loadgen
