/*
 * Makes and checks self-describing password credentials. Both directions go through derive():
 * making one uses a fresh salt, checking one repeats the derivation with the salt and iteration
 * count read from the credential and compares the hashes. A failure yields an empty credential or
 * a mismatch, never an exception of its own.
 */
#include "credential.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/hex.hpp"
#include "base/number.hpp"

namespace authsvc {
namespace {

constexpr std::string_view scheme = "pbkdf2-sha256";
constexpr std::size_t saltBytes = 16;
constexpr std::size_t hashBytes = 32;
// Beyond this a stored credential is taken as tampered with rather than spend minutes on one login.
constexpr unsigned maxIterations = 10'000'000;

std::optional<std::array<std::uint8_t, hashBytes>> derive(std::string_view password,
                                                          std::span<const std::uint8_t> salt, unsigned iterations) {
  std::array<std::uint8_t, hashBytes> out{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    return std::nullopt;
  return out;
}

// Cuts the text up to the next '$' off the front and advances the caller's view past it, so
// successive calls must follow the field order. Without a '$' the whole rest is the field and the
// view ends up empty.
std::string_view nextField(std::string_view& text) {
  const auto end = text.find('$');
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return field;
}

}  // namespace

// The count is stored as given; checkCredential() accepts only 1 to maxIterations, so a credential
// made outside that range would never match.
std::string makeCredential(std::string_view password, unsigned iterations) {
  std::array<std::uint8_t, saltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  const auto hash = derive(password, salt, iterations);
  if (!hash) return {};
  return std::string(scheme) + "$" + std::to_string(iterations) + "$" + base::encodeHex(salt) + "$" + base::encodeHex(*hash);
}

bool checkCredential(std::string_view credential, std::string_view password) {
  // Three separators mean exactly four fields. They are counted first because nextField() consumes
  // the view.
  if (std::count(credential.begin(), credential.end(), '$') != 3 || nextField(credential) != scheme) return false;
  const auto iterations = base::parseWhole<unsigned>(nextField(credential));
  if (!iterations || *iterations == 0 || *iterations > maxIterations) return false;
  const auto salt = base::decodeHex(nextField(credential));
  const auto expected = base::decodeHex(nextField(credential));
  // The length check keeps the comparison below within the decoded hash.
  if (!salt || !expected || expected->size() != hashBytes) return false;
  const auto hash = derive(password, *salt, *iterations);
  return hash && CRYPTO_memcmp(hash->data(), expected->data(), hashBytes) == 0;
}

}  // namespace authsvc
