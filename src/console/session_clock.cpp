/*
 * Stretches the time since the first call by a rate fixed at that call, 1 unless a test sets it.
 */
#include "console/session_clock.hpp"

#include "base/test_seams.hpp"

namespace console {

SessionTime sessionNow() {
  static const long rate = long(base::testSeam(base::TestSeam::sessionClockRate).value_or(1));
  static const SessionTime origin = std::chrono::steady_clock::now();
  return origin + (std::chrono::steady_clock::now() - origin) * rate;
}

}  // namespace console
