#include "hex.hpp"

#include "account/hexprefix.hpp"

namespace authsvc {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0x0f]);
  }
  return hex;
}

std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view hex) {
  auto bytes = account::decodeHexPrefix(hex);
  if (hex.size() % 2 != 0 || bytes.size() * 2 != hex.size()) return std::nullopt;
  return bytes;
}

}  // namespace authsvc
