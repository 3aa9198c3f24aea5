#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Decodes whole hex pairs (either case) from the start of text, stopping at the first non-hex character
// or at a last digit without a partner; whatever follows is ignored, so a trailing line end is harmless.
std::vector<std::uint8_t> decodeHexPrefix(std::string_view text);

// Two lowercase hex digits per byte: how the authorization service writes its answer.
std::string encodeHex(std::span<const std::uint8_t> bytes);

}  // namespace base
