/*
 * Holds the single process-wide statistics object, built on first use.
 */
#include "runtime/stats.hpp"

namespace runtime {

NodeStats& stats() {
  static NodeStats s;
  return s;
}

}  // namespace runtime
