/*
 * Builds and checks cookie values of the form id, dot, signature. idOf undoes the steps of
 * cookieValue in reverse and recomputes the signature from the decoded id, so both must change
 * together.
 */
#include "console/session_signer.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/percent.hpp"
#include "console/constant_time.hpp"

namespace console {

std::string SessionSigner::signature(std::string_view id) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(id.data()),
       id.size(), mac, &len);
  return base::encodeHex(std::span<const unsigned char>(mac, len));
}

std::string SessionSigner::cookieValue(std::string_view id) const {
  return base::formEncode(base::encodeBase64(id) + "." + signature(id));
}

std::optional<std::string> SessionSigner::idOf(std::string_view value) const {
  const auto text = base::formDecode(value);
  if (!text) return std::nullopt;
  const std::size_t dot = text->find('.');
  // Exactly one dot is accepted; neither base64 nor hex contains one.
  if (dot == std::string::npos || text->find('.', dot + 1) != std::string::npos) return std::nullopt;
  auto id = base::decodeBase64(std::string_view(*text).substr(0, dot));
  // Compared in constant time, so the time taken does not tell how much of a signature was right.
  if (!id || !constantTimeEquals(signature(*id), std::string_view(*text).substr(dot + 1))) return std::nullopt;
  return id;
}

}  // namespace console
