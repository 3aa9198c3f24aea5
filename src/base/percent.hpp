#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Percent-encoding: every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX with uppercase hex digits.
std::string percentEncode(std::string_view text);
// The same as a form field: a blank becomes "+".
std::string formEncode(std::string_view text);
// A form field's value: "+" is a blank, "%XX" a byte in either case of hex digits; nullopt when a percent
// sign starts no valid escape.
std::optional<std::string> formDecode(std::string_view text);

}  // namespace base
