// Standard base64: Basic credentials and the console's session cookie read it this strictly.
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using base::decodeBase64;
using base::encodeBase64;

TEST(Base64, DecodesOnlyPaddedStandardAlphabet) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", std::nullopt},         // padding required
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},   // padding only at the end
      {"Zm9v\n", std::nullopt},
      {"Zm 9", std::nullopt},
      {"-_-_", std::nullopt},       // the URL alphabet is not this one
      {"=Zg=", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decodeBase64(text), want) << text;
}

TEST(Base64, EncodingRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(encodeBase64(bytes).size() % 4, 0u);
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes) << i;
    bytes.push_back(char(i * 37));
  }
  EXPECT_EQ(encodeBase64("user:pass"), "dXNlcjpwYXNz");
}

}  // namespace
