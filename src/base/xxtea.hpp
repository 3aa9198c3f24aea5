#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace base {

// XXTEA with the authorization service's framing: the plaintext length rides in an extra last word.
// The key is the first 16 bytes of `key`, padded with zero bytes.
std::vector<std::uint8_t> xxteaEncrypt(std::span<const std::uint8_t> plain, std::string_view key);

// Inverse of xxteaEncrypt; empty when the length word does not fit the ciphertext (wrong key, cut text).
std::vector<std::uint8_t> xxteaDecrypt(std::span<const std::uint8_t> cipher, std::string_view key);

}  // namespace base
