#pragma once
// Bytes that reached the receiving end of the streams. A paced run also keeps the time of every
// arrival: a limiter releases data in bursts, and a rate fitted over all bursts is steadier than
// bytes divided by a window that cuts a burst in two.
#include "common.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace loadgen {

class Meter {
 public:
  explicit Meter(bool keepArrivals) : keepArrivals_(keepArrivals) {}
  void add(std::size_t n);
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  // Least-squares slope of bytes received over time, in bytes per second, for arrivals in [from, to].
  double fittedRate(Clock::time_point from, Clock::time_point to) const;

 private:
  const bool keepArrivals_;
  std::atomic<std::uint64_t> total_{0};
  mutable std::mutex mu_;
  std::vector<std::pair<Clock::time_point, std::uint64_t>> arrivals_;
};

}  // namespace loadgen
