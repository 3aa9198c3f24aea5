#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiLower, LowersAToZAndLeavesEveryOtherByte) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"", ""},
      {"Example.COM:8080", "example.com:8080"},
      {"HTTPS", "https"},
      {"@[`{", "@[`{"},                                  // the neighbours of A-Z and a-z
      {"\xc3\x89T\xc3\x89", "\xc3\x89t\xc3\x89"},        // bytes of UTF-8 stay as they are
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(base::asciiLower(c.in), c.out) << c.in;
}

}  // namespace
