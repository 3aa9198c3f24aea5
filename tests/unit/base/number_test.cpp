// Whole numbers as every parser of the node and relaynode-auth reads them: digits alone.
#include "base/number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Sixteen bits put the limit within easy reach: 65535 fits and 65536 is refused rather than
// wrapped to 0. Leading zeros are accepted, but a sign, a space or a suffix refuses the whole
// text.
TEST(ParseWhole, DigitsAloneWithinTheType) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> value;
  } const cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"65535", 65535},
      {"65536", std::nullopt},  // beyond the type
      {"", std::nullopt},
      {"5x", std::nullopt},
      {"x5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base::parseWhole<std::uint16_t>(c.text), c.value) << c.text;
}

TEST(ParseWhole, HexDigitsInEitherCase) {
  EXPECT_EQ(base::parseWhole<std::uint64_t>("7fFfA0", 16), 0x7fffa0u);
  EXPECT_EQ(base::parseWhole<std::uint64_t>("ffffffffffffffff", 16), UINT64_MAX);
  // A one and sixteen zeros is 2^64, one more than the type holds.
  EXPECT_EQ(base::parseWhole<std::uint64_t>("10000000000000000", 16), std::nullopt);
  // Asking for base 16 does not admit a prefix, since x is no digit.
  EXPECT_EQ(base::parseWhole<std::uint64_t>("0x7f", 16), std::nullopt);
  EXPECT_EQ(base::parseWhole<std::uint64_t>("7g", 16), std::nullopt);
}

}  // namespace
