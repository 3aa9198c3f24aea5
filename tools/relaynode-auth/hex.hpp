#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace authsvc {

// The bytes of hex text of either case; nullopt for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view hex);

}  // namespace authsvc
