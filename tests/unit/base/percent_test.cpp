// Percent-encoding: the authorization query's fields, and the console's form fields and cookie.
#include "base/percent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes are escaped one at a time with upper-case digits, so the two bytes of é give two escapes.
// A space becomes %20 here, not a plus.
TEST(Percent, EncodesEverythingButUnreservedBytes) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"", ""},
      {"aZ09-._~", "aZ09-._~"},
      {"a b+c/d?e&f=g%h", "a%20b%2Bc%2Fd%3Fe%26f%3Dg%25h"},
      {std::string("\x00\xff", 2), "%00%FF"},
      {"\xc3\xa9:@!*'()", "%C3%A9%3A%40%21%2A%27%28%29"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::percentEncode(c.in), c.out) << c.in;
}

// A space travels as a plus, so a real plus has to go out as %2B or it would come back as a space.
TEST(Percent, FormEncodingAndBack) {
  struct Case {
    std::string raw, escaped;
  };
  const Case cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b+c/d=", "a+b%2Bc%2Fd%3D"},
      {"<a&b'>", "%3Ca%26b%27%3E"},
      {"用", "%E7%94%A8"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::formEncode(c.raw), c.escaped);
    EXPECT_EQ(base::formDecode(c.escaped), c.raw);
  }
  EXPECT_EQ(base::formDecode("%e7%94%a8"), "用");  // either case of hex digits
  EXPECT_EQ(base::formDecode("a%20b+c"), "a b c");
}

// "%+1" and "% 1" would pass a number parser that takes signs or leading spaces, so both
// characters must be hex digits.
TEST(Percent, FormDecodingRefusesBrokenEscapes) {
  for (const char* bad : {"%", "%4", "%zz", "a%g0b", "%+1", "% 1"}) EXPECT_FALSE(base::formDecode(bad)) << bad;
}

}  // namespace
