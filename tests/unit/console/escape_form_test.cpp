// Escaping for the status page and the cookie, and parsing of queries and URL-encoded bodies.
#include <gtest/gtest.h>

#include "console/escape.hpp"
#include "console/form.hpp"

namespace {

using console::Form;

TEST(Escape, HtmlEscapesTheFiveCharacters) {
  EXPECT_EQ(console::htmlEscape("a<b>&\"c'd 用户"), "a&lt;b&gt;&amp;&#34;c&#39;d 用户");
}

TEST(Escape, QueryEscapeAndBack) {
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
    EXPECT_EQ(console::queryEscape(c.raw), c.escaped);
    EXPECT_EQ(console::queryUnescape(c.escaped), c.raw);
  }
  EXPECT_EQ(console::queryUnescape("%e7%94%a8"), "用");  // either case of hex digits
}

TEST(Escape, QueryUnescapeRefusesBrokenEscapes) {
  for (const char* bad : {"%", "%4", "%zz", "a%g0b"}) EXPECT_FALSE(console::queryUnescape(bad)) << bad;
}

TEST(Form, FieldsInOrderWithFirstValueWinning) {
  const Form f = console::parseForm("a=1&b=x+y&a=2&&c&=v&d=%26%3D");
  EXPECT_FALSE(f.malformed);
  EXPECT_EQ(f.first("a"), "1");
  EXPECT_EQ(f.first("b"), "x y");
  EXPECT_EQ(f.first("c"), "");  // a name without "=" has an empty value
  EXPECT_EQ(f.first(""), "v");
  EXPECT_EQ(f.first("d"), "&=");
  EXPECT_FALSE(f.first("missing"));
}

TEST(Form, BadPairMarksMalformedAndKeepsTheRest) {
  const Form f = console::parseForm("password=x&bad=%zz&%q=1&after=y");
  EXPECT_TRUE(f.malformed);
  EXPECT_EQ(f.first("password"), "x");
  EXPECT_EQ(f.first("after"), "y");
  EXPECT_FALSE(f.first("bad"));
}

}  // namespace
