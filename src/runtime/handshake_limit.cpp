#include "runtime/handshake_limit.hpp"

#include <cstdlib>

namespace runtime {

std::chrono::seconds handshakeLimit() {
  static const std::chrono::seconds limit = [] {
    const char* test = std::getenv("RELAYNODE_TEST_HANDSHAKE_SECONDS");
    const long seconds = test ? std::strtol(test, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 120);
  }();
  return limit;
}

}  // namespace runtime
