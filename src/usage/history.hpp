#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "usage/service.hpp"

namespace usage {

// Traffic and live relays of one slice of time.
struct HistoryPoint {
  std::chrono::system_clock::time_point start;
  Flow bytes;             // moved within the slice
  std::int64_t live = 0;  // the most meters alive at one sample
};

// The last hour in slices of 30 seconds, for the diagnostics chart.
class History {
 public:
  static constexpr std::chrono::seconds kSlice{30};
  static constexpr std::size_t kSlices = 120;

  void record(std::chrono::system_clock::time_point now, const Flow& moved, std::int64_t live);
  std::vector<HistoryPoint> points() const { return {points_.begin(), points_.end()}; }

 private:
  std::deque<HistoryPoint> points_;
};

}  // namespace usage
