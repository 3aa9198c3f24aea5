#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace guard {

// How refused logins are throttled per client address.
struct ThrottleSettings {
  std::uint32_t limit = 0;             // refused logins per window before the throttle holds the rest
  std::chrono::milliseconds window{};  // counted from the address's first attempt that asked
  std::chrono::milliseconds delay{};   // the first held refusal's delay; each later one doubles it
  std::chrono::milliseconds maxDelay{};
};

struct ThrottleParse {
  std::optional<ThrottleSettings> settings;  // nullopt with an empty error: throttling is off
  std::string error;                         // one line saying what is wrong with the text
};

// "limit=N,window=D,delay=D,maxdelay=D", each key once, in any order; a duration D is a whole number
// with one of the units ms, s, m or h. Empty text turns throttling off.
ThrottleParse parseThrottle(std::string_view text);

}  // namespace guard
