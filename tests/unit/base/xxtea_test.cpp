/*
 * Pins down the XXTEA encryption and its framing. One known ciphertext fixes the byte format, and
 * the other tests compare the two directions with each other, so a change made alike to both would
 * show only in the first.
 */
#include "base/xxtea.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string hex(const std::vector<std::uint8_t>& b) { return base::encodeHex(b); }

TEST(Xxtea, EncryptsKnownVector) {
  // The 25 bytes of JSON fill seven 4-byte words when padded, and the result is one word longer:
  // 32 bytes.
  auto cipher = base::xxteaEncrypt(bytes(R"({"errcode":0,"maxconn":3})"), "abcdefgh");
  EXPECT_EQ(hex(cipher), "35f1b38c58418559a1005838b6fb0cbf82c6b936706dd974f9086aa2a9e130d8");
}

TEST(Xxtea, KeyCountsOnlyItsFirstSixteenBytes) {
  auto plain = bytes("payload");
  auto a = base::xxteaEncrypt(plain, "0123456789abcdef");
  EXPECT_EQ(a, base::xxteaEncrypt(plain, "0123456789abcdefIGNORED"));
  // A short key acts as if filled up with zero bytes; the explicit length 11 keeps the zeros in
  // the string.
  EXPECT_EQ(base::xxteaEncrypt(plain, "abcdefgh"),
            base::xxteaEncrypt(plain, std::string("abcdefgh\0\0\0", 11)));
}

TEST(Xxtea, RoundTripsEveryLengthAroundWordEdges) {
  for (std::size_t len = 0; len <= 41; ++len) {
    std::vector<std::uint8_t> plain(len);
    for (std::size_t i = 0; i < len; ++i) plain[i] = std::uint8_t(i * 37 + 1);
    auto cipher = base::xxteaEncrypt(plain, "abcdefgh");
    EXPECT_EQ(cipher.size() % 4, 0u);
    // Even an empty text gives two words, the least XXTEA can mix.
    EXPECT_GE(cipher.size(), 8u);
    EXPECT_EQ(base::xxteaDecrypt(cipher, "abcdefgh"), plain) << "length " << len;
  }
}

// An empty plaintext also decrypts to empty, so the result alone cannot tell a bad frame from an
// empty message.
TEST(Xxtea, BadFramesDecryptToEmpty) {
  auto cipher = base::xxteaEncrypt(bytes(R"({"errcode":0,"maxconn":3})"), "abcdefgh");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cipher;
    std::string key;
  };
  const Case cases[] = {
      {"empty", {}, "abcdefgh"},
      {"single word", {cipher.begin(), cipher.begin() + 4}, "abcdefgh"},
      {"wrong key", cipher, "abcdefgi"},
      {"cut by a word", {cipher.begin(), cipher.end() - 4}, "abcdefgh"},
      {"cut by a byte", {cipher.begin(), cipher.end() - 1}, "abcdefgh"},
  };
  for (const auto& c : cases) EXPECT_TRUE(base::xxteaDecrypt(c.cipher, c.key).empty()) << c.name;
}

}  // namespace
