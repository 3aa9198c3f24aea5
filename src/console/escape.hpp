#pragma once
#include <string>
#include <string_view>

namespace console {

// The five characters that can end an attribute or open a tag become character references.
std::string htmlEscape(std::string_view text);

}  // namespace console
