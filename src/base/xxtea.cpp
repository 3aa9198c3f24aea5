/*
 * Encrypts and decrypts byte strings with XXTEA under a text key. Both directions pack the bytes
 * into little-endian 32-bit words, run the rounds over the whole block in place and unpack it
 * again. Encryption appends the plaintext length as a last word; decryption uses it to drop the
 * padding and to reject a bad result.
 */
#include "base/xxtea.hpp"

#include <array>
#include <cstddef>

namespace base {
namespace {

using Key = std::array<std::uint32_t, 4>;
constexpr std::uint32_t delta = 0x9E3779B9;

Key makeKey(std::string_view text) {
  Key k{};
  for (std::size_t i = 0; i < text.size() && i < 16; ++i)
    k[i / 4] |= std::uint32_t(std::uint8_t(text[i])) << (8 * (i % 4));
  return k;
}

std::vector<std::uint32_t> toWords(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> w((bytes.size() + 3) / 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) w[i / 4] |= std::uint32_t(bytes[i]) << (8 * (i % 4));
  return w;
}

std::vector<std::uint8_t> toBytes(const std::vector<std::uint32_t>& w, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::uint8_t(w[i / 4] >> (8 * (i % 4)));
  return out;
}

std::uint32_t mx(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e,
                 const Key& k) {
  return ((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void encryptWords(std::vector<std::uint32_t>& v, const Key& k) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::uint32_t sum = 0, z = v[n - 1];
  for (std::size_t rounds = 6 + 52 / n; rounds > 0; --rounds) {
    sum += delta;
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = 0; p < n; ++p) {
      // The neighbours wrap round, so the last word is mixed with v[0] as this round has already
      // changed it.
      const std::uint32_t y = v[(p + 1) % n];
      z = v[p] += mx(sum, y, z, p, e, k);
    }
  }
}

void decryptWords(std::vector<std::uint32_t>& v, const Key& k) {
  const std::size_t n = v.size();
  if (n < 2) return;
  const std::size_t rounds = 6 + 52 / n;
  // Starts from the sum encryption ended on, modulo 2^32; rounds and words then run backwards, so
  // each step sees the neighbours its counterpart saw.
  std::uint32_t sum = std::uint32_t(rounds) * delta, y = v[0];
  for (std::size_t r = rounds; r > 0; --r) {
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = n; p-- > 0;) {
      const std::uint32_t z = v[(p + n - 1) % n];
      y = v[p] -= mx(sum, y, z, p, e, k);
    }
    sum -= delta;
  }
}

}  // namespace

std::vector<std::uint8_t> xxteaEncrypt(std::span<const std::uint8_t> plain, std::string_view key) {
  auto v = toWords(plain);
  // An empty plaintext still gets one data word, so the block is never shorter than the cipher needs.
  if (v.empty()) v.push_back(0);
  v.push_back(std::uint32_t(plain.size()));
  encryptWords(v, makeKey(key));
  return toBytes(v, 4 * v.size());
}

std::vector<std::uint8_t> xxteaDecrypt(std::span<const std::uint8_t> cipher, std::string_view key) {
  if (cipher.empty()) return {};
  auto v = toWords(cipher);
  decryptWords(v, makeKey(key));
  const std::int64_t m = v.back();
  const std::int64_t total = 4 * std::int64_t(v.size());
  // A 5-byte plaintext makes two data words plus the length, so total is 12 and m may be 5 to 8.
  // Signed 64-bit values keep total - 7 from wrapping when total is 4. An empty plaintext has m =
  // 0, below its range of 1 to 4, and so comes back empty through this branch.
  if (m < total - 7 || m > total - 4) return {};
  return toBytes(v, std::size_t(m));
}

}  // namespace base
