#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Decodes whole hex pairs (either case) from the start of text, stopping at the first non-hex character
// or at a last digit without a partner; whatever follows is ignored, so a trailing line end is harmless.
std::vector<std::uint8_t> decodeHexPrefix(std::string_view text);

// The bytes of hex text of either case; nullopt for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text);

// Two lowercase hex digits per byte.
std::string encodeHex(std::span<const std::uint8_t> bytes);

}  // namespace base
