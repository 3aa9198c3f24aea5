#pragma once
#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace base {

// A whole number written in digits alone, in radix (10, or 16 in either case): no sign, blank, prefix or
// anything after the digits. nullopt for anything else, the empty text and numbers beyond T included.
template <std::unsigned_integral T>
std::optional<T> parseWhole(std::string_view text, int radix = 10) {
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace base
