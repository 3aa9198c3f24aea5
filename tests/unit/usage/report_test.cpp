/*
 * Checks both directions of the usage report: the sealed JSON that goes out and the sealed answer
 * that comes back. Sealed text is hex over XXTEA, and the helpers open and sealed convert between
 * it and plain JSON with one shared test key. The last test derives the report's URL from the
 * authorization URL.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/hex.hpp"
#include "base/xxtea.hpp"
#include "usage/report.hpp"

namespace usage {
namespace {

constexpr std::string_view kKey = "abcdefgh";

// Takes only text known to be hex, since the decoded result is used without asking whether
// decoding worked.
std::string open(std::string_view sealed) {
  const auto plain = base::xxteaDecrypt(*base::decodeHex(sealed), kKey);
  return std::string(plain.begin(), plain.end());
}

std::string sealed(std::string_view json) { return sealReport(json, kKey); }

TEST(Report, CarriesItsHeadAndEveryDeltaUnderTheSharedKey) {
  // The quote in the second user id has to survive JSON escaping. 2^53 - 1 = 9007199254740991 is
  // the top of the range in which a double holds every integer exactly, so readers that parse
  // numbers as doubles still get it right.
  const std::vector<Delta> deltas{{"alice", {1, 2}}, {"b\"ob", {(std::uint64_t{1} << 53) - 1, 0}}};
  const std::string body = sealed(reportJson({"node-1", "0123456789abcdef", 7, 1700000000}, deltas));
  EXPECT_EQ(body.find_first_not_of("0123456789abcdef"), std::string::npos) << "lower-case hex only";
  const auto v = boost::json::parse(open(body)).as_object();
  EXPECT_EQ(v.at("node").as_string(), "node-1");
  EXPECT_EQ(v.at("boot").as_string(), "0123456789abcdef");
  EXPECT_EQ(v.at("seq").to_number<std::uint64_t>(), 7u);
  EXPECT_EQ(v.at("time").to_number<std::int64_t>(), 1700000000);
  const auto& usage = v.at("usage").as_array();
  // An assertion that stops the test, because the loop below indexes usage by the size of deltas.
  ASSERT_EQ(usage.size(), deltas.size());
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    EXPECT_EQ(usage[i].at("user").as_string(), deltas[i].user);
    EXPECT_EQ(usage[i].at("up").to_number<std::uint64_t>(), deltas[i].flow.up);
    EXPECT_EQ(usage[i].at("down").to_number<std::uint64_t>(), deltas[i].flow.down);
  }
}

TEST(Report, AnAnswerCountsOnlyWhenReadableOkAndForThisReport) {
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> exhausted;
  };
  // An empty list means an accepted answer that names nobody, and a missing exhausted member or a
  // trailing line end gives the same. nullopt means the answer does not count, whether it fails at
  // the hex, the key, the JSON, the types of its members or their values.
  const Case cases[] = {
      {sealed(R"({"errcode":0,"seq":7,"exhausted":["bob","carol"]})"), std::vector<std::string>{"bob", "carol"}},
      {sealed(R"({"errcode":0,"seq":7,"exhausted":[]})"), std::vector<std::string>{}},
      {sealed(R"({"errcode":0,"seq":7})") + "\r\n", std::vector<std::string>{}},
      {sealed(R"({"errcode":0,"seq":8,"exhausted":[]})"), std::nullopt},   // another report's
      {sealed(R"({"errcode":1,"seq":7,"exhausted":[]})"), std::nullopt},   // refused
      {sealed(R"({"seq":7,"exhausted":[]})"), std::nullopt},               // no errcode
      {sealed(R"({"errcode":0,"seq":"7"})"), std::nullopt},                // seq not a number
      {sealed(R"({"errcode":0,"seq":7,"exhausted":"bob"})"), std::nullopt},
      {sealed(R"([0,7])"), std::nullopt},
      {sealed("not json"), std::nullopt},
      {sealReport(R"({"errcode":0,"seq":7})", "otherkey"), std::nullopt},
      {"zz", std::nullopt},
      {"", std::nullopt},
      {sealed(std::string(40, '[') + std::string(40, ']')), std::nullopt},  // deeper than the parser goes
  };
  for (const Case& c : cases) {
    const auto answer = readReportAnswer(c.body, kKey, 7);
    // Stops at a mismatch, so that whenever answer holds a value below, c.exhausted holds one too
    // and may be dereferenced.
    ASSERT_EQ(answer.has_value(), c.exhausted.has_value()) << c.body;
    if (answer) EXPECT_EQ(answer->exhausted, *c.exhausted);
  }
}

TEST(Report, GoesBesideTheAuthorizationUrl) {
  // The last path segment gives way to usage, and query and fragment are dropped:
  // /x/y/check?token=1#f becomes /x/y/usage. A URL without a path gets /usage, and text that is no
  // URL gives an empty string.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:7788/api/auth", "http://127.0.0.1:7788/api/usage"},
      {"https://auth.example:8443/x/y/check?token=1#f", "https://auth.example:8443/x/y/usage"},
      {"http://127.0.0.1:7788/auth", "http://127.0.0.1:7788/usage"},
      {"http://127.0.0.1:7788", "http://127.0.0.1:7788/usage"},
      {"not a url", ""},
  };
  for (const auto& [auth, usage] : cases) EXPECT_EQ(usageUrlBeside(auth), usage) << auth;
}

}  // namespace
}  // namespace usage
