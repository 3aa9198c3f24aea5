/*
 * Packs groups of three bytes into 24 bits and cuts them into four 6-bit digits, or does the
 * reverse. Padding shortens just the last group, and one bad character rejects the whole text.
 */
#include "base/base64.hpp"

#include <algorithm>
#include <cstdint>

namespace base {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  // Empty text passes this check and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // "=" may only stand in the last one or two places of the final quantum.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t bits = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const int v = sextet(text[i + k]);
      if (v < 0) return std::nullopt;
      // The first digit lands in bits 18 to 23: "TQ==" gives 19 and 16, so bits becomes 0x4D0000
      // and the single byte out is 'M'.
      bits |= std::uint32_t(v) << (18 - 6 * k);
    }
    out.push_back(char(bits >> 16));
    if (pad < 2) out.push_back(char(bits >> 8 & 0xFF));
    if (pad < 1) out.push_back(char(bits & 0xFF));
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < n; ++k) bits |= std::uint32_t(std::uint8_t(bytes[i + k])) << (16 - 8 * k);
    // n bytes fill n + 1 digits and the rest is padding: one byte gives two digits and "==".
    for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? alphabet[bits >> (18 - 6 * k) & 0x3F] : '=');
  }
  return out;
}

}  // namespace base
