/*
 * Settles the limit on the first call and keeps it for the process.
 */
#include "base/handshake_limit.hpp"

#include "base/test_seams.hpp"

namespace base {

std::chrono::seconds handshakeLimit() {
  static const std::chrono::seconds limit =
      shortenedForTests(TestSeam::handshakeSeconds, std::chrono::seconds(120));
  return limit;
}

}  // namespace base
