/*
 * Strict hex decoding: the decoded prefix must account for the whole, even-length text.
 */
#include "hex.hpp"

#include "base/hex.hpp"

namespace authsvc {

std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view hex) {
  auto bytes = base::decodeHexPrefix(hex);
  if (hex.size() % 2 != 0 || bytes.size() * 2 != hex.size()) return std::nullopt;
  return bytes;
}

}  // namespace authsvc
