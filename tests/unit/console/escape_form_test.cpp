// Escaping for the status page and the cookie, and parsing of queries and URL-encoded bodies.
#include <gtest/gtest.h>

#include "console/escape.hpp"
#include "console/form.hpp"

namespace {

using console::Form;

TEST(Escape, HtmlEscapesTheFiveCharacters) {
  EXPECT_EQ(console::htmlEscape("a<b>&\"c'd 用户"), "a&lt;b&gt;&amp;&#34;c&#39;d 用户");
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
