/*
 * Adds each sample's bytes to the slice its time falls in, keeps the highest live count seen
 * there, and drops the oldest slices beyond the limit.
 */
#include "usage/history.hpp"

#include <algorithm>

namespace usage {

void History::record(std::chrono::system_clock::time_point now, const Flow& moved, std::int64_t live) {
  const auto since = now.time_since_epoch();
  const std::chrono::system_clock::time_point sliceStart(since - since % kSlice);
  // A clock set back adds no slice: the sample joins the newest one, so starts stay in rising
  // order.
  if (points_.empty() || points_.back().start < sliceStart) points_.push_back(HistoryPoint{sliceStart, {}, 0});
  HistoryPoint& p = points_.back();
  p.bytes += moved;
  p.live = std::max(p.live, live);
  while (points_.size() > kSlices) points_.pop_front();
}

}  // namespace usage
