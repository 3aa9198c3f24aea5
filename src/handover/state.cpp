/*
 * Keeps one process-wide channel slot, null until a caller assigns it.
 */
#include "handover/state.hpp"

namespace handover {

std::shared_ptr<Channel>& predecessor() {
  static std::shared_ptr<Channel> channel;
  return channel;
}

}  // namespace handover
