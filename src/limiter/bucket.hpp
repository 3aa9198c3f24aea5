#pragma once
#include <cstdint>

namespace limiter {

// Token-bucket state of one limiter; one token is one byte. Times are nanoseconds of a clock that never
// runs backwards, so the arithmetic can be driven by a fake clock.
struct Bucket {
  std::int64_t capacity = 0;       // most tokens held; 0 or less means the limiter never waits
  std::int64_t bucket = 0;         // tokens held now
  std::int64_t rate = 0;           // tokens per second
  std::int64_t ratePerWindow = 0;  // tokens gained per whole window
  std::int64_t window = 1;         // window length in ms, 1 to 1000
  std::int64_t last = 0;           // creation or last grant

  friend bool operator==(const Bucket&, const Bucket&) = default;
};

// Outcome of one look at the bucket: granted, or how long to sleep before looking again.
struct Attempt {
  bool granted = false;
  std::int64_t sleepMs = 0;
};

Bucket makeBucket(std::int64_t rate, std::int64_t windowMs, std::int64_t nowNs);

// Such requests are answered at once, without the limiter's lock.
bool unmetered(const Bucket& b, std::int64_t tokens);

// The tokens a grant could take at nowNs, up to the capacity; nothing changes. A reader sizes its next
// read by it, so that one grant covers what the bucket already allows.
std::int64_t tokensAt(const Bucket& b, std::int64_t nowNs);

// One attempt at `tokens` (a metered request). A grant takes the tokens and moves `last` to now; a
// failure leaves the bucket untouched so the next attempt counts from the same `last`.
Attempt takeTokens(Bucket& b, std::int64_t tokens, std::int64_t nowNs);

}  // namespace limiter
