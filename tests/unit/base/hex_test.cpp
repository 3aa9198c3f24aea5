// Hex text: the answer's prefix decoding, the strict decoding of stored credentials, and the encoding.
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs are decoded until one fails, and an odd digit at the end makes no byte: "0a1" gives 0x0a
// alone, while "0ag122" stops at the broken pair though good digits follow.
TEST(HexPrefix, DecodesWholePairsUpToTheFirstNonHexCharacter) {
  struct Case {
    std::string text;
    Bytes bytes;
  } const cases[] = {
      {"", {}},
      {"0a1B", {0x0a, 0x1b}},
      {"0a1B\r\n", {0x0a, 0x1b}},
      {"fF00", {0xff, 0x00}},
      {" 0a", {}},
      {"0a1", {0x0a}},
      {"0a1g22", {0x0a}},
      {"0ag122", {0x0a}},
  };
  for (const auto& c : cases) EXPECT_EQ(base::decodeHexPrefix(c.text), c.bytes) << c.text;
}

// One bad character or an odd length costs the whole result, so "0a1" is nullopt where the prefix
// form gives a byte. Empty text still succeeds, with no bytes.
TEST(Hex, StrictDecodingTakesWholeTextsOfPairsOnly) {
  struct Case {
    std::string text;
    std::optional<Bytes> bytes;
  } const cases[] = {
      {"", Bytes{}},
      {"0a1B", Bytes{0x0a, 0x1b}},
      {"fF00", Bytes{0xff, 0x00}},
      {"0a1", std::nullopt},
      {"0a1B\r\n", std::nullopt},
      {" 0a", std::nullopt},
      {"zz00", std::nullopt},
      {"0x0a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base::decodeHex(c.text), c.bytes) << c.text;
}

TEST(Hex, EncodingOfEveryByteDecodesBack) {
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::uint8_t(i);
  const std::string hex = base::encodeHex(all);
  // Each byte takes two lower-case digits, so 254 and 255 end the text as "feff".
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(base::decodeHexPrefix(hex + "\r\n"), all);
  EXPECT_EQ(base::decodeHex(hex), all);
}

}  // namespace
