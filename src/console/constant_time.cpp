/*
 * Compares two texts with OpenSSL's CRYPTO_memcmp, once their sizes are known to agree, because it
 * reads a.size() bytes from both.
 */
#include "console/constant_time.hpp"

#include <openssl/crypto.h>

namespace console {

bool constantTimeEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace console
