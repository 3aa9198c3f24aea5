#pragma once
#include <string>
#include <string_view>

namespace account {

// The authorization request: the auth URL verbatim, then the three fields percent-encoded (base::percentEncode),
// in this order.
std::string authQueryUrl(std::string_view auth, std::string_view user, std::string_view password,
                         std::string_view nodeip);

}  // namespace account
