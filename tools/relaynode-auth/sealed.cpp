/*
 * Turns plain text into hex of its encryption and back. In unseal, bad hex, no bytes and an empty
 * decryption all give nullopt, so an empty plain text never comes back as a value.
 */
#include "sealed.hpp"

#include <cstdint>

#include "base/hex.hpp"
#include "base/xxtea.hpp"

namespace authsvc {

std::string seal(std::string_view plain, std::string_view key) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
  return base::encodeHex(base::xxteaEncrypt({bytes, plain.size()}, key));
}

std::optional<std::string> unseal(std::string_view hex, std::string_view key) {
  const auto cipher = base::decodeHex(hex);
  if (!cipher || cipher->empty()) return std::nullopt;
  const auto plain = base::xxteaDecrypt(*cipher, key);
  if (plain.empty()) return std::nullopt;
  return std::string(plain.begin(), plain.end());
}

}  // namespace authsvc
