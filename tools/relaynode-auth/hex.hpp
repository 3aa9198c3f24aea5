#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace authsvc {

// Lowercase hex text of bytes.
std::string hexOf(std::span<const std::uint8_t> bytes);

// The bytes of hex text of either case; nullopt for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view hex);

}  // namespace authsvc
