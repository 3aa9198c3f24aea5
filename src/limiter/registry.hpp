#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace limiter {

class RateLimiter;

// Process-wide map from "<user>-up" / "<user>-down" to the account's current limiters. A store replaces
// in one step; a look-up sees the old or the new limiter, never a torn one.
class LimiterRegistry {
 public:
  void store(const std::string& key, std::shared_ptr<RateLimiter> limiter);
  std::shared_ptr<RateLimiter> find(const std::string& key) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<RateLimiter>> map_;
};

LimiterRegistry& limiters();

// Limiter rate for a speed in KB/s: the byte speed cut down to a whole multiple of 1000, plus 1000, so a
// 1 ms window always gains at least one token; a speed too big to count in bytes becomes 10 MiB/s.
std::int64_t installRate(std::int64_t kbps);

// Installs fresh upload and download limiters for an account from its speeds in KB/s (each at least 1).
void installLimiters(const std::string& user, std::int64_t upKBps, std::int64_t downKBps);

}  // namespace limiter
