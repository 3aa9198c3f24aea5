/*
 * Checks the text that Exposition writes in the Prometheus exposition format. Escaping is tested
 * on its own through a table, then a whole output is built and compared character by character, so
 * spacing, line ends and the order of lines all count.
 */
#include "usage/exposition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace usage {
namespace {

TEST(Exposition, EscapesLabelValuesAndHelpAsTheFormatAsks) {
  struct Case {
    std::string_view raw, label, help;
  };
  // A double quote is escaped in a label value, which stands in quotes, but left alone in help
  // text. Backslash and newline are escaped in both, and UTF-8 passes through unchanged.
  const Case cases[] = {
      {"alice", "alice", "alice"},
      {"a\"b", "a\\\"b", "a\"b"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},
      {"用户", "用户", "用户"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeLabelValue(c.raw), c.label) << c.raw;
    EXPECT_EQ(escapeHelp(c.raw), c.help) << c.raw;
  }
}

TEST(Exposition, WritesFamiliesAndSamplesLineByLine) {
  Exposition out;
  out.family("relaynode_x_total", "counter", "What x\ncounts.");
  // The largest 64-bit count must come out digit for digit; by way of a double it would be rounded
  // to 18446744073709551616.
  out.sample("relaynode_x_total", {{"account", "a\"b"}, {"service", "socks5_tcp"}},
             std::uint64_t{18446744073709551615u});
  out.sample("relaynode_x_total", {}, std::uint64_t{0});
  out.family("relaynode_y", "gauge", "y");
  out.sample("relaynode_y", {}, 0.25);
  out.sample("relaynode_y", {{"le", "+Inf"}}, std::numeric_limits<double>::infinity());
  out.sample("relaynode_y", {}, std::nan(""));
  EXPECT_EQ(out.text(),
            "# HELP relaynode_x_total What x\\ncounts.\n"
            "# TYPE relaynode_x_total counter\n"
            "relaynode_x_total{account=\"a\\\"b\",service=\"socks5_tcp\"} 18446744073709551615\n"
            "relaynode_x_total 0\n"
            "# HELP relaynode_y y\n"
            "# TYPE relaynode_y gauge\n"
            "relaynode_y 0.25\n"
            "relaynode_y{le=\"+Inf\"} +Inf\n"
            "relaynode_y NaN\n");
}

}  // namespace
}  // namespace usage
