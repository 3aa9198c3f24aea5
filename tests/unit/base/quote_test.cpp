// The quoted text of log lines and usage listings, and the one-line form of client-chosen text.
#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Quote, EscapesLikeAQuotedLiteral) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},                      // not UTF-8
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // printable UTF-8 stays
      {"\xc2\x85", "\"\\u0085\""},                 // a C1 control
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::quote(in), out);
}

TEST(OneLine, EscapesControlBytesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com:80", "example.com:80"},
      {"a\nb", "a\\x0ab"},
      {"x\r\n2024/01/01 00:00:00 Fatal >>>", "x\\x0d\\x0a2024/01/01 00:00:00 Fatal >>>"},
      {std::string("\x00\t\x1f\x7f", 4), "\\x00\\x09\\x1f\\x7f"},
      {"%s \\ \"q\" \xc3\xa9 \xff", "%s \\ \"q\" \xc3\xa9 \xff"},  // the rest unchanged, bytes as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::oneLine(in), out);
}

}  // namespace
