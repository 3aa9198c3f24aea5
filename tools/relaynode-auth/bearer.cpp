/*
 * Checks an Authorization header against a shared secret, scheme first; an empty secret matches
 * nothing.
 */
#include "bearer.hpp"

#include <openssl/crypto.h>

#include "base/ascii.hpp"

namespace authsvc {

bool bearerMatches(std::string_view authorization, std::string_view secret) {
  constexpr std::string_view scheme = "bearer ";
  if (secret.empty() || authorization.size() <= scheme.size()) return false;
  if (base::asciiLower(authorization.substr(0, scheme.size())) != scheme) return false;
  const std::string_view given = authorization.substr(scheme.size());
  // CRYPTO_memcmp reads secret.size() bytes from both sides, so the lengths must agree first.
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace authsvc
