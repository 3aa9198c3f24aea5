/*
 * Draws bytes from OpenSSL's random generator and shapes 16 of them into a session id.
 */
#include "console/random.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>

namespace console {

bool randomBytes(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<std::string> newSessionId() {
  std::array<unsigned char, 16> u{};
  if (!randomBytes(u)) return std::nullopt;
  // The masks overwrite six of the 128 bits, so 122 stay random; 0xff becomes 0x4f here and 0xbf
  // below.
  u[6] = static_cast<unsigned char>((u[6] & 0x0f) | 0x40);  // version 4
  u[8] = static_cast<unsigned char>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // 32 hex digits, 4 dashes and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
                u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return std::string(text, 36);
}

}  // namespace console
