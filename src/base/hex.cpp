/*
 * Converts between bytes and pairs of hex digits, high nibble first. The strict decoder is the
 * lenient one plus a length check.
 */
#include "base/hex.hpp"

namespace base {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::uint8_t> decodeHexPrefix(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(std::uint8_t(hi << 4 | lo));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
  auto bytes = decodeHexPrefix(text);
  // Each byte stands for two characters, so an early stop shows as a mismatch: "abc" yields one
  // byte, 2 is not 3, and the result is nullopt.
  if (bytes.size() * 2 != text.size()) return std::nullopt;
  return bytes;
}

std::string encodeHex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0x0f]);
  }
  return hex;
}

}  // namespace base
