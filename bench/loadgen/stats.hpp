#pragma once
// Small statistics over samples the modes collect.
#include <utility>
#include <vector>

namespace loadgen {

// The p-quantile (0..1) by nearest rank; 0 for no samples. Sorts its argument.
double quantile(std::vector<double>& samples, double p);
// Least-squares slope of y over x; 0 when fewer than two distinct x.
double slope(const std::vector<std::pair<double, double>>& points);

}  // namespace loadgen
