#include "limiter/bucket.hpp"

#include <algorithm>

namespace limiter {
namespace {

constexpr std::int64_t nsPerMs = 1'000'000;

std::int64_t clampWindow(std::int64_t ms) { return std::clamp<std::int64_t>(ms, 1, 1000); }

// What the bucket holds at nowNs counting the whole windows since the last grant, at most ceiling.
std::int64_t accrued(const Bucket& b, std::int64_t ceiling, std::int64_t nowNs) {
  const std::int64_t elapsed = nowNs - b.last;
  const std::int64_t windows = elapsed >= nsPerMs ? elapsed / (b.window * nsPerMs) : 0;
  // Capping the fresh tokens at the room left keeps a long idle spell from overflowing the product.
  const std::int64_t room = ceiling - b.bucket;
  const std::int64_t fresh = windows > room / b.ratePerWindow ? room : windows * b.ratePerWindow;
  return b.bucket + fresh;
}

}  // namespace

Bucket makeBucket(std::int64_t rate, std::int64_t windowMs, std::int64_t nowNs) {
  Bucket b{.capacity = rate, .bucket = 0, .rate = rate, .ratePerWindow = 0, .window = clampWindow(windowMs),
           .last = nowNs};
  if (rate > 0) {
    // rate * window / 1000, split so that a huge rate cannot overflow the product.
    b.ratePerWindow = rate / 1000 * b.window + rate % 1000 * b.window / 1000;
    if (b.ratePerWindow < 1) {
      b.ratePerWindow = 1;
      b.window = clampWindow(1000 / rate);
    }
  }
  return b;
}

bool unmetered(const Bucket& b, std::int64_t tokens) { return b.capacity <= 0 || tokens < 1; }

std::int64_t tokensAt(const Bucket& b, std::int64_t nowNs) {
  return b.capacity <= 0 ? 0 : accrued(b, b.capacity, nowNs);
}

Attempt takeTokens(Bucket& b, std::int64_t tokens, std::int64_t nowNs) {
  const std::int64_t total = accrued(b, std::max(b.capacity, tokens), nowNs);
  if (total >= tokens) {
    b.bucket = total - tokens;
    b.last = nowNs;
    return {.granted = true, .sleepMs = 0};
  }
  const std::int64_t missing = tokens - total;
  return {.granted = false, .sleepMs = std::max<std::int64_t>(missing / b.ratePerWindow, 1) * b.window};
}

}  // namespace limiter
