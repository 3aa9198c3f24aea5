// Command-line parsing: the forms a setting can take and where parsing stops.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/settings.hpp"

namespace {

runtime::ParseResult parse(std::vector<const char*> args) { return runtime::parseSettings("node", args); }

TEST(Settings, DefaultsWithoutArguments) {
  auto r = parse({});
  ASSERT_TRUE(r.settings);
  EXPECT_EQ(r.settings->listen, "0.0.0.0:10249");
  EXPECT_EQ(r.settings->listen2, "0.0.0.0:8888");
  EXPECT_EQ(r.settings->auth, "http://127.0.0.1:7788/api/auth");
  EXPECT_FALSE(r.settings->verbose);
}

TEST(Settings, ValueForms) {
  struct Case {
    std::vector<const char*> args;
    std::string listen;
    bool verbose;
  };
  const std::vector<Case> cases = {
      {{"-listen", "1.2.3.4:5"}, "1.2.3.4:5", false},
      {{"--listen=1.2.3.4:5"}, "1.2.3.4:5", false},
      {{"-listen="}, "", false},                              // an empty value is a value
      {{"-listen", "-verbose"}, "-verbose", false},           // the next argument is taken whatever it is
      {{"-listen=a", "-listen=b"}, "b", false},               // the last one wins
      {{"-verbose", "-listen=x"}, "x", true},
      {{"-verbose=0", "-listen=x"}, "x", false},
      {{"-verbose=T"}, "0.0.0.0:10249", true},
      {{"-verbose", "false", "-listen=x"}, "0.0.0.0:10249", true},  // "false" ends parsing
      {{"-listen=a", "--", "-listen=b"}, "a", false},
      {{"-listen=a", "-", "-listen=b"}, "a", false},
      {{"-listen=a", "word", "-nope"}, "a", false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_TRUE(r.settings) << c.args.front() << ": " << r.errorOutput;
    EXPECT_EQ(r.settings->listen, c.listen) << c.args.front();
    EXPECT_EQ(r.settings->verbose, c.verbose) << c.args.front();
  }
}

TEST(Settings, ErrorsCarryTheUsage) {
  auto r = parse({"-auth"});
  ASSERT_FALSE(r.settings);
  EXPECT_EQ(r.errorOutput.substr(0, r.errorOutput.find('\n') + 1), "flag needs an argument: -auth\n");
  EXPECT_NE(r.errorOutput.find("Usage of node:\n"), std::string::npos);
  // h and help are not settings: only the usage, whatever value they carry.
  EXPECT_EQ(parse({"-h=1"}).errorOutput, runtime::usageText("node"));
}

}  // namespace
