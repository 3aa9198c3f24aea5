/*
 * Reduces collected samples to single figures: a nearest-rank quantile and a fitted slope.
 */
#include "stats.hpp"

#include <algorithm>
#include <cmath>

namespace loadgen {

double quantile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // For 10 samples and p = 0.95, 9.5 rounds up to rank 10, index 9; p = 0 gives rank 0, which the
  // clamp lifts to 1.
  const auto rank = std::size_t(std::ceil(p * double(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double slope(const std::vector<std::pair<double, double>>& points) {
  if (points.size() < 2) return 0;
  double mx = 0, my = 0;
  for (const auto& [x, y] : points) {
    mx += x;
    my += y;
  }
  mx /= double(points.size());
  my /= double(points.size());
  double num = 0, den = 0;
  for (const auto& [x, y] : points) {
    num += (x - mx) * (y - my);
    den += (x - mx) * (x - mx);
  }
  return den > 0 ? num / den : 0;
}

}  // namespace loadgen
