#include "console/session_signer.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "console/constant_time.hpp"
#include "console/escape.hpp"

namespace console {

namespace {

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

// Strict standard base64: whole quads, padding only at the end.
std::optional<std::string> unbase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace

std::string SessionSigner::signature(std::string_view id) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(id.data()),
       id.size(), mac, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[mac[i] >> 4];
    hex += kHex[mac[i] & 0x0f];
  }
  return hex;
}

std::string SessionSigner::cookieValue(std::string_view id) const {
  return queryEscape(base64(id) + "." + signature(id));
}

std::optional<std::string> SessionSigner::idOf(std::string_view value) const {
  const auto text = queryUnescape(value);
  if (!text) return std::nullopt;
  const std::size_t dot = text->find('.');
  if (dot == std::string::npos || text->find('.', dot + 1) != std::string::npos) return std::nullopt;
  auto id = unbase64(std::string_view(*text).substr(0, dot));
  if (!id || !constantTimeEquals(signature(*id), std::string_view(*text).substr(dot + 1))) return std::nullopt;
  return id;
}

}  // namespace console
