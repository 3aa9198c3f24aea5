/*
 * Keeps one process-wide set of counters, raised with relaxed atomic adds. Each add is exact, but
 * nothing orders one counter against another, so a reader may see a query's bucket before its
 * microseconds.
 */
#include "usage/node_counters.hpp"

#include <algorithm>

namespace usage {

NodeCounters& counters() {
  static NodeCounters all;
  return all;
}

void countRefusal(Refusal why) {
  counters().loginsRefused[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
}

void countQuery(std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  // Finds the first bound not below the time: exactly 0.01 s goes to bucket 1, and 31 s to bucket
  // 10, the extra one past the bounds.
  const auto bucket = std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds) - kLatencyBounds.begin();
  NodeCounters& c = counters();
  c.queryBuckets[bucket].fetch_add(1, std::memory_order_relaxed);
  c.queryMicroseconds.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(took).count(),
                                std::memory_order_relaxed);
}

}  // namespace usage
