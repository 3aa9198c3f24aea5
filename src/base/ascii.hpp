#pragma once
#include <string>
#include <string_view>

namespace base {

// The text with A-Z in lower case and every other byte as it is, whatever the locale.
std::string asciiLower(std::string_view text);

}  // namespace base
