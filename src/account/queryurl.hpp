#pragma once
#include <string>
#include <string_view>

namespace account {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX with uppercase hex digits.
std::string percentEncode(std::string_view text);

// The authorization request: base verbatim, then the three fields percent-encoded, in this order.
std::string authQueryUrl(std::string_view base, std::string_view user, std::string_view password,
                         std::string_view nodeip);

}  // namespace account
