#include "console/session_clock.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

long testRate() {
  const char* text = std::getenv("RELAYNODE_TEST_SESSION_CLOCK_RATE");
  long rate = 1;
  if (!text || std::from_chars(text, text + std::strlen(text), rate).ec != std::errc{} || rate < 1) return 1;
  return rate;
}

}  // namespace

SessionTime sessionNow() {
  static const long rate = testRate();
  static const SessionTime origin = std::chrono::steady_clock::now();
  return origin + (std::chrono::steady_clock::now() - origin) * rate;
}

}  // namespace console
