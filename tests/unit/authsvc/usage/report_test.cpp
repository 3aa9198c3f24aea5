#include "usage/report.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "sealed.hpp"

namespace authsvc {
namespace {

constexpr std::string_view key = "reportKey";

std::string report(std::string_view usage, std::string_view head = R"("node":"n1","boot":"00112233aabbccdd","seq":7,"time":1766000000)") {
  return "{" + std::string(head) + R"(,"usage":)" + std::string(usage) + "}";
}

std::string entries(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"user":"u","up":1,"down":0})");
  return out + "]";
}

TEST(UsageReport, DecodesAndAddsUpEachUsersEntries) {
  const std::string longest(255, 'x');
  const std::string bytes = "\xff\xfe\x01";  // not UTF-8, as a client may name itself
  const auto decoded = decodeReport(
      seal(report(R"([{"user":"bob","up":1,"down":2},{"user":")" + std::string("\xff\xfe") + R"(\u0001","up":3,)"
                  R"("down":4},{"user":")" + longest +
                  R"(","up":9007199254740991,"down":0},{"user":"alice","up":5,"down":0,"extra":true},)"
                  R"({"user":"bob","up":10,"down":20}])"),
           key),
      key);
  ASSERT_TRUE(decoded.report) << decoded.problem;
  const UsageReport& r = *decoded.report;
  EXPECT_EQ(r.node, "n1");
  EXPECT_EQ(r.boot, "00112233aabbccdd");
  EXPECT_EQ(r.seq, 7u);
  EXPECT_EQ(r.time, 1766000000);
  EXPECT_EQ(r.entries, (std::vector<UsageEntry>{
                           {"alice", 5, 0}, {"bob", 11, 22}, {longest, 9007199254740991, 0}, {bytes, 3, 4}}));
}

TEST(UsageReport, RefusesWhatBreaksItsBounds) {
  const std::string head = R"("node":"n1","boot":"00112233aabbccdd","seq":7,"time":1766000000)";
  const std::vector<std::pair<std::string, std::string>> plain{
      {"bad JSON", report(R"([{"user":"a","up":1,"down":1})")},
      {"not an object", "[1,2]"},
      {"no usage", "{" + head + "}"},
      {"usage not a list", report(R"({"user":"a","up":1,"down":1})")},
      {"too many entries", report(entries(kMaxReportEntries + 1))},
      {"negative up", report(R"([{"user":"a","up":-1,"down":1}])")},
      {"huge down", report(R"([{"user":"a","up":1,"down":9007199254740992}])")},
      {"beyond 64 bits", report(R"([{"user":"a","up":1,"down":18446744073709551616}])")},
      {"a fraction", report(R"([{"user":"a","up":1.5,"down":1}])")},
      {"a number as text", report(R"([{"user":"a","up":"1","down":1}])")},
      {"no down", report(R"([{"user":"a","up":1}])")},
      {"long user id", report(R"([{"user":")" + std::string(256, 'x') + R"(","up":1,"down":1}])")},
      {"empty user id", report(R"([{"user":"","up":1,"down":1}])")},
      {"user id not text", report(R"([{"user":7,"up":1,"down":1}])")},
      {"entry not an object", report(R"([7])")},
      {"sum reaches 2^53",
       report(R"([{"user":"a","up":9007199254740991,"down":0},{"user":"a","up":1,"down":0}])")},
      {"seq 0", report("[]", R"("node":"n1","boot":"00112233aabbccdd","seq":0,"time":1)")},
      {"negative time", report("[]", R"("node":"n1","boot":"00112233aabbccdd","seq":1,"time":-5)")},
      {"boot not hex", report("[]", R"("node":"n1","boot":"00112233aabbccdx","seq":1,"time":1)")},
      {"boot too short", report("[]", R"("node":"n1","boot":"0011","seq":1,"time":1)")},
      {"long node id", report("[]", R"("node":")" + std::string(256, 'n') + R"(","boot":"00112233aabbccdd","seq":1,"time":1)")},
      {"no node", report("[]", R"("boot":"00112233aabbccdd","seq":1,"time":1)")},
  };
  for (const auto& [name, text] : plain) {
    const auto decoded = decodeReport(seal(text, key), key);
    EXPECT_FALSE(decoded.report) << name;
    EXPECT_FALSE(decoded.problem.empty()) << name;
  }
  const std::string good = seal(report("[]"), key);
  ASSERT_TRUE(decodeReport(good, key).report);
  const std::vector<std::pair<std::string, std::string>> sealed{
      {"wrong key", seal(report("[]"), "otherKey")},
      {"not hex", "zz" + good},
      {"odd hex", good + "a"},
      {"cut short", good.substr(0, good.size() - 8)},
      {"empty", ""},
      {"over 16 MiB", std::string(kMaxReportBody + 2, 'a')},
  };
  for (const auto& [name, body] : sealed) EXPECT_FALSE(decodeReport(body, key).report) << name;
}

TEST(UsageReport, TheAnswerNamesTheSeqAndTheExhaustedAccounts) {
  const auto plain = unseal(reportAnswer(42, {"bob", "a\"b"}, key), key);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"errcode":0,"seq":42,"exhausted":["bob","a\"b"]})");
}

}  // namespace
}  // namespace authsvc
