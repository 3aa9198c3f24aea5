/*
 * Follows an authorization reply from raw body to limits: hex and XXTEA give the plaintext, which
 * must parse as one JSON value, whose errcode decides between a refusal and three numbers. The
 * tests take the JSON layers first and then the encrypted body, so a failure in the early ones
 * usually explains those after it. They share no state, only a helper that builds an encrypted
 * body. The last test stands apart and fixes the form of the query URL.
 */
#include "account/answer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "account/jsonreader.hpp"
#include "account/queryurl.hpp"
#include "base/hex.hpp"
#include "base/xxtea.hpp"

namespace {

// Expected for a maxconn outside the 64-bit range, whether too large or too small. As a speed it
// is negative and so gives way to the default.
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// Builds a body the way the decoder expects it: encrypt first, then hex. The cast only views the
// characters of plain, which must stay alive during the call.
std::string encryptedHex(std::string_view plain, std::string_view key) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
  return base::encodeHex(base::xxteaEncrypt({bytes, plain.size()}, key));
}

// Numbers print in plain decimal without an exponent, and those beyond double precision keep 17
// digits here and are filled with zeros. Minus zero keeps its sign, which matters because only the
// exact text 0 grants a login. Strings come through unquoted and untrimmed, arrays and objects as
// JSON.
TEST(ErrcodeText, FollowsTheTextRulesForEveryJsonType) {
  struct Case {
    std::string json;  // the whole answer object
    std::string text;
  } const cases[] = {
      {R"({"errcode":0})", "0"},
      {R"({"errcode":0.0})", "0"},
      {R"({"errcode":0e10})", "0"},
      {R"({"errcode":1e-400})", "0"},
      {R"({"errcode":-0})", "-0"},
      {R"({"errcode":-0.0})", "-0"},
      {R"({"errcode":0.5})", "0.5"},
      {R"({"errcode":-12})", "-12"},
      {R"({"errcode":1e21})", "1000000000000000000000"},
      {R"({"errcode":1.5e-7})", "0.00000015"},
      {R"({"errcode":-123.25})", "-123.25"},
      {R"({"errcode":12345678901234567890})", "12345678901234567000"},
      {R"({"errcode":"0"})", "0"},
      {R"({"errcode":"00"})", "00"},
      {R"({"errcode":" 0"})", " 0"},
      {R"({"errcode":true})", "true"},
      {R"({"errcode":false})", "false"},
      {R"({"errcode":null})", ""},
      {R"({"other":0})", ""},
      {R"({"errcode":[0]})", "[0]"},
      {R"({"errcode":{"a":"b"}})", R"({"a":"b"})"},
  };
  for (const auto& c : cases) {
    const auto doc = account::readJson(c.json);
    ASSERT_TRUE(doc && doc->is_object()) << c.json;
    // A missing key reaches errcodeText as a null pointer and must give the same empty text as a
    // JSON null.
    EXPECT_EQ(account::errcodeText(doc->as_object().if_contains("errcode")), c.text) << c.json;
  }
}

TEST(ReadJson, RejectsWhatIsNotExactlyOneJsonValue) {
  for (std::string_view bad : {"", " ", "{", R"({"errcode":0} x)", R"({"errcode":0}{})", "{'errcode':0}",
                               "{\"errcode\":\"\xff\"}", "[1,]", "/*c*/{}"})
    EXPECT_FALSE(account::readJson(bad)) << bad;
  EXPECT_TRUE(account::readJson("{\"errcode\":0}\r\n"));
  // Deep nesting must parse too; a reader left at Boost.JSON's default depth limit of 32 would
  // reject these 100 levels.
  EXPECT_TRUE(account::readJson(std::string(100, '[') + std::string(100, ']')));
}

// Fractions are cut toward zero, and non-numbers count as 0. A speed must still be positive after
// the cut, else it becomes 102400: 0.9 turns into 0 and takes the default, 1.9 stays 1. The
// largest int64 gives the minimum because as a double it rounds up to 2^63, out of range, while
// 9223372036854774784 is the largest double below that and survives.
TEST(ParseAnswer, ReadsNumbersWithTruncationAndSpeedDefaults) {
  struct Case {
    std::string json;
    std::int64_t maxconn, speedUp, speedDown;
  } const cases[] = {
      {R"({"errcode":0,"maxconn":3,"speedUp":100,"speedDown":200})", 3, 100, 200},
      {R"({"errcode":"0"})", 0, 102400, 102400},
      {R"({"errcode":0,"maxconn":2.9,"speedUp":0,"speedDown":-5})", 2, 102400, 102400},
      {R"({"errcode":0,"maxconn":-2.9,"speedUp":"7","speedDown":null})", -2, 102400, 102400},
      {R"({"errcode":0,"maxconn":"3","speedUp":0.9,"speedDown":1.9})", 0, 102400, 1},
      {R"({"errcode":0,"maxconn":true,"speedUp":[5],"speedDown":{"v":5}})", 0, 102400, 102400},
      {R"({"errcode":0,"maxconn":1e19,"speedUp":1e19,"speedDown":-1e19})", int64Min, 102400, 102400},
      {R"({"errcode":0,"maxconn":9223372036854775807})", int64Min, 102400, 102400},
      {R"({"errcode":0,"maxconn":-9223372036854775808})", int64Min, 102400, 102400},
      {R"({"errcode":0,"maxconn":9223372036854774784,"speedUp":18446744073709551615})", 9223372036854774784,
       102400, 102400},
      {R"({"errcode":0,"maxconn":1e400})", int64Min, 102400, 102400},
      {R"({"speedUp":1,"errcode":0,"extra":{"errcode":1}})", 0, 1, 102400},
  };
  for (const auto& c : cases) {
    const auto a = account::parseAnswer(c.json);
    ASSERT_TRUE(a) << c.json;
    EXPECT_EQ(a->maxconn, c.maxconn) << c.json;
    EXPECT_EQ(a->speedUp, c.speedUp) << c.json;
    EXPECT_EQ(a->speedDown, c.speedDown) << c.json;
  }
}

// The errcode text must be exactly 0, so -0, 00 and padded strings refuse. Key case counts, and
// the answer itself must be an object.
TEST(ParseAnswer, RefusesEveryErrcodeButZeroAndEveryNonObject) {
  for (std::string_view refused :
       {R"({"errcode":1,"maxconn":3})", R"({"errcode":"00"})", R"({"errcode":" 0"})", R"({"errcode":"0 "})",
        R"({"errcode":-0})", R"({"errcode":0.5})", R"({"errcode":1e400})", R"({"errcode":false})",
        R"({"errcode":null})", R"({"maxconn":3})", R"({"Errcode":0})", R"([{"errcode":0}])", R"("0")", "0", "", "not json"})
    EXPECT_FALSE(account::parseAnswer(refused)) << refused;
}

TEST(DecodeAnswer, ReadsTheHexPrefixOfTheBodyUnderTheKey) {
  const std::string hex = encryptedHex(R"({"errcode":0,"maxconn":3,"speedUp":64})", "abcdefgh");
  std::string upper = hex;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Decoding stops at the first character that is not a hex digit and drops an odd last digit, so
  // the 00 after zz is not read.
  for (const std::string& body : {hex, hex + "\n", hex + "\r\n", upper, hex + "a", hex + "zz00"}) {
    const auto a = account::decodeAnswer(body, "abcdefgh");
    ASSERT_TRUE(a) << body;
    EXPECT_EQ(a->maxconn, 3);
    EXPECT_EQ(a->speedUp, 64);
    EXPECT_EQ(a->speedDown, 102400);
  }
  // The cut removes 8 hex digits, one 32-bit word; XXTEA mixes all words, so the rest no longer
  // decrypts. A leading blank or brace leaves an empty hex prefix.
  struct Case {
    const char* name;
    std::string body;
    std::string key;
  } const refused[] = {
      {"empty body", "", "abcdefgh"},
      {"leading blank", " " + hex, "abcdefgh"},
      {"wrong key", hex, "abcdefgi"},
      {"cut ciphertext", hex.substr(0, hex.size() - 8), "abcdefgh"},
      {"plain JSON", R"({"errcode":0})", "abcdefgh"},
      {"empty plaintext", encryptedHex("", "abcdefgh"), "abcdefgh"},
      {"refusal", encryptedHex(R"({"errcode":1})", "abcdefgh"), "abcdefgh"},
  };
  for (const auto& c : refused) EXPECT_FALSE(account::decodeAnswer(c.body, c.key)) << c.name;
}

// Only an answer that decodes and says no is the service's refusal; a body it could not have meant as
// an answer about this login refuses too, but refuses nobody in particular.
TEST(ReadReply, TellsTheServiceSayingNoFromAnAnswerThatSaysNothing) {
  const std::string key = "abcdefgh";
  // Both flags false means the body says nothing about the login. Plaintext that parses as JSON
  // but does not grant is a refusal, even without an errcode or as an array.
  struct Case {
    const char* name;
    std::string body;
    bool granted, refused;
  } const cases[] = {
      {"granted", encryptedHex(R"({"errcode":0,"maxconn":2})", key), true, false},
      {"errcode 1", encryptedHex(R"({"errcode":1,"msg":"wrong password"})", key), false, true},
      {"errcode absent", encryptedHex(R"({"maxconn":2})", key), false, true},
      {"not an object", encryptedHex(R"([{"errcode":0}])", key), false, true},
      {"not JSON", encryptedHex("<html>", key), false, false},
      {"empty plaintext", encryptedHex("", key), false, false},
      {"empty body", "", false, false},
      {"not hex", "<html>500</html>", false, false},
      {"under another key", encryptedHex(R"({"errcode":1})", "12345678"), false, false},
  };
  for (const auto& c : cases) {
    const account::ServiceReply reply = account::readReply(c.body, key);
    EXPECT_EQ(reply.granted.has_value(), c.granted) << c.name;
    EXPECT_EQ(reply.refused, c.refused) << c.name;
    // decodeAnswer must agree on grants, but gives nullopt for both kinds of no.
    EXPECT_EQ(account::decodeAnswer(c.body, key).has_value(), c.granted) << c.name;
  }
}

// Encoding keeps & and = in a password from starting another field, and a space becomes %20, not a
// plus. The base URL is not inspected: a question mark follows it even if it already has one.
TEST(QueryUrl, TheAuthUrlVerbatimThenTheThreeFieldsPercentEncoded) {
  EXPECT_EQ(account::authQueryUrl("http://127.0.0.1:7788/api/auth", "u s", "p&w=1", "127.0.0.2"),
            "http://127.0.0.1:7788/api/auth?userid=u%20s&password=p%26w%3D1&nodeip=127.0.0.2");
  EXPECT_EQ(account::authQueryUrl("http://h/a?k=v", "", "", "::1"),
            "http://h/a?k=v?userid=&password=&nodeip=%3A%3A1");
}

}  // namespace
