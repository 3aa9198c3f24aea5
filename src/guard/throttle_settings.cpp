/*
 * Turns comma-separated key=value text into throttle settings, or into the reason it is refused.
 * parseThrottle cuts off one item at a time, has number or duration check its value, and fills the
 * settings only once all four values are present and agree. Empty text gives neither settings nor
 * an error, which leaves the throttle off.
 */
#include "guard/throttle_settings.hpp"

#include <array>

#include "base/number.hpp"
#include "base/quote.hpp"

namespace guard {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t maxLimit = 100000;
constexpr milliseconds longest = std::chrono::hours(24);

// At most 12 digits, so that a count of hours in milliseconds cannot overflow.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.size() > 12) return std::nullopt;
  return base::parseWhole<std::uint64_t>(digits);
}

std::optional<milliseconds> duration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    milliseconds size;
  };
  // "ms" before "m" and "s", which it ends with or starts with.
  constexpr std::array<Unit, 4> units{{{"ms", milliseconds(1)},
                                       {"s", std::chrono::seconds(1)},
                                       {"m", std::chrono::minutes(1)},
                                       {"h", std::chrono::hours(1)}}};
  for (const auto& unit : units) {
    if (!text.ends_with(unit.suffix)) continue;
    const auto n = number(text.substr(0, text.size() - unit.suffix.size()));
    if (!n) return std::nullopt;
    // Twelve digits of hours come to about 3.6e18 ms, still under the 9.2e18 a signed 64-bit count
    // holds.
    const milliseconds d = unit.size * static_cast<std::int64_t>(*n);
    // Zero must not pass: Throttle doubles the delay, and zero doubled stays zero. 24h itself
    // passes, 1441m does not.
    if (d < milliseconds(1) || d > longest) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

ThrottleParse failure(std::string reason) { return {std::nullopt, std::move(reason)}; }

}  // namespace

ThrottleParse parseThrottle(std::string_view text) {
  if (text.empty()) return {};
  ThrottleSettings s;
  std::optional<std::uint64_t> limit;
  std::optional<milliseconds> window, delay, maxDelay;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Without this, a trailing comma would leave text empty and end the loop unnoticed. A leading
    // or doubled comma yields an empty item, which fails the '=' test below.
    if (comma != std::string_view::npos && text.empty()) return failure("a comma ends the list");
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return failure(base::quote(item) + " is not key=value");
    const std::string_view key = item.substr(0, equals), value = item.substr(equals + 1);
    const std::string name(key);
    if (key == "limit") {
      if (limit) return failure("limit is given twice");
      limit = number(value);
      if (!limit || *limit < 1 || *limit > maxLimit)
        return failure("limit must be a whole number from 1 to " + std::to_string(maxLimit));
    } else if (key == "window" || key == "delay" || key == "maxdelay") {
      // The optional also marks its key as seen, so a repeat is refused even with the same value.
      auto& slot = key == "window" ? window : key == "delay" ? delay : maxDelay;
      if (slot) return failure(name + " is given twice");
      slot = duration(value);
      if (!slot) return failure(name + " must be a duration from 1ms to 24h such as 500ms, 2s, 15m or 1h");
    } else {
      return failure("unknown key " + base::quote(key));
    }
  }
  if (!limit || !window || !delay || !maxDelay) return failure("limit, window, delay and maxdelay are all needed");
  // Equal values pass and give a constant delay; a shorter maxdelay would cap even the first one.
  if (*maxDelay < *delay) return failure("maxdelay is shorter than delay");
  s.limit = static_cast<std::uint32_t>(*limit);
  s.window = *window;
  s.delay = *delay;
  s.maxDelay = *maxDelay;
  return {s, {}};
}

}  // namespace guard
