/*
 * Supplies the handshake time limit, 120 seconds by default, worked out on the first call and
 * kept.
 */
#include "runtime/handshake_limit.hpp"

#include "runtime/test_seconds.hpp"

namespace runtime {

std::chrono::seconds handshakeLimit() {
  static const std::chrono::seconds limit =
      shortenedForTests("RELAYNODE_TEST_HANDSHAKE_SECONDS", std::chrono::seconds(120));
  return limit;
}

}  // namespace runtime
