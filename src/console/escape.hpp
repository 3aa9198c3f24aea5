#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The five characters that can end an attribute or open a tag become character references.
std::string htmlEscape(std::string_view text);
// Form encoding: letters, digits and "-_.~" stay, a blank becomes "+", every other byte "%XX".
std::string queryEscape(std::string_view text);
// The reverse: "+" is a blank, "%XX" a byte; nullopt when a percent sign starts no valid escape.
std::optional<std::string> queryUnescape(std::string_view text);

}  // namespace console
