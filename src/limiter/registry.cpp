/*
 * Keeps the current limiters by key under one mutex and turns account speeds into limiters. A
 * replaced limiter lives on while a relay that found it still holds its pointer.
 */
#include "limiter/registry.hpp"

#include <limits>

#include "limiter/ratelimiter.hpp"

namespace limiter {

void LimiterRegistry::store(const std::string& key, std::shared_ptr<RateLimiter> limiter) {
  std::lock_guard lock(mu_);
  map_[key] = std::move(limiter);
}

std::shared_ptr<RateLimiter> LimiterRegistry::find(const std::string& key) const {
  std::lock_guard lock(mu_);
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

std::size_t LimiterRegistry::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

LimiterRegistry& limiters() {
  static LimiterRegistry registry;
  return registry;
}

// The range check comes before the multiplication, since signed overflow is undefined. For 100
// KB/s, 102400 bytes are cut to 102000 and become 103000, or 103 tokens per 1 ms window.
std::int64_t installRate(std::int64_t kbps) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t bytes = kbps > max / 1024 || kbps < min / 1024 ? 10485760 : kbps * 1024;
  return bytes / 1000 * 1000 + 1000;
}

void installLimiters(const std::string& user, std::int64_t upKBps, std::int64_t downKBps) {
  limiters().store(user + "-up", NewRateLimiter(installRate(upKBps), 1));
  limiters().store(user + "-down", NewRateLimiter(installRate(downKBps), 1));
}

}  // namespace limiter
