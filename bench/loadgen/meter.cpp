/*
 * Counts bytes in an atomic total and, when asked, logs each arrival under a mutex for the line
 * fit.
 */
#include "meter.hpp"

#include "stats.hpp"

namespace loadgen {

void Meter::add(std::size_t n) {
  // fetch_add returns the old total; adding n gives the sum including this arrival.
  const auto sum = total_.fetch_add(n, std::memory_order_relaxed) + n;
  if (!keepArrivals_) return;
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  arrivals_.emplace_back(now, sum);
}

double Meter::fittedRate(Clock::time_point from, Clock::time_point to) const {
  std::vector<std::pair<double, double>> points;
  std::lock_guard lock(mu_);
  for (const auto& [when, sum] : arrivals_)
    if (when >= from && when <= to) points.emplace_back(secondsBetween(from, when), double(sum));
  return slope(points);
}

}  // namespace loadgen
