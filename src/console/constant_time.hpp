#pragma once
#include <string_view>

namespace console {

// Equality whose time depends on the lengths only, never on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace console
