// Basic proxy authorization: the base64 rules, the split at the first colon, and what every call does
// to the request whatever the outcome.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "base/base64.hpp"
#include "httpproxy/heads/auth.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using httpproxy::basicCredentials;
using base::decodeBase64;
using base::encodeBase64;
using guard::Verdict;

TEST(BasicCredentials, SchemeAndSplit) {
  struct Case {
    std::string value;
    bool ok;
    std::string user, password;
  };
  const std::vector<Case> cases = {
      {"Basic " + encodeBase64("bob:secret"), true, "bob", "secret"},
      {"Basic " + encodeBase64("bob:a:b:c"), true, "bob", "a:b:c"},  // the password keeps later colons
      {"Basic " + encodeBase64(":pw"), true, "", "pw"},              // an empty user id still goes to the check
      {"Basic " + encodeBase64("bob:"), true, "bob", ""},
      {"basic " + encodeBase64("bob:secret"), false, "", ""},        // the scheme word is case-sensitive
      {"BASIC " + encodeBase64("bob:secret"), false, "", ""},
      {"Basic", false, "", ""},
      {"Basic ", false, "", ""},                                     // decodes to nothing, no colon
      {"Basic " + encodeBase64("bobsecret"), false, "", ""},
      {"Basic  " + encodeBase64("bob:secret"), false, "", ""},       // the second blank belongs to the base64
      {"Basic " + encodeBase64("bob:secret") + " x", false, "", ""},
      {"Bearer " + encodeBase64("bob:secret"), false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto got = basicCredentials(c.value);
    ASSERT_EQ(got.has_value(), c.ok) << c.value;
    if (!got) continue;
    EXPECT_EQ(got->user, c.user);
    EXPECT_EQ(got->password, c.password);
  }
}

struct Call {
  std::string user, password, nodeip;
};

// Runs authHttpProxy on fields with a check that records its arguments and answers answer.
httpproxy::Authorization authorize(http::fields& fields, std::string nodeip, Verdict answer, std::vector<Call>& calls) {
  asio::io_context io;
  httpproxy::Check check = [&](std::string u, std::string p, std::string n) -> asio::awaitable<Verdict> {
    calls.push_back({u, p, n});
    co_return answer;
  };
  std::optional<httpproxy::Authorization> result;
  asio::co_spawn(io, httpproxy::authHttpProxy(fields, std::move(nodeip), check),
                 [&](std::exception_ptr e, httpproxy::Authorization r) {
                   if (e) std::rethrow_exception(e);
                   result = r;
                 });
  io.run();
  EXPECT_TRUE(result);
  return result.value_or(httpproxy::Authorization{});
}

TEST(AuthHttpProxy, AsksTheCheckWithTheFirstValueAndNodeIp) {
  http::fields fields;
  fields.insert(http::field::proxy_authorization, "Basic " + encodeBase64("alice:pw:1"));
  fields.insert(http::field::proxy_authorization, "Basic " + encodeBase64("mallory:x"));
  fields.insert(http::field::accept, "*/*");
  std::vector<Call> calls;
  const httpproxy::Authorization granted = authorize(fields, "127.0.0.2", Verdict::accept, calls);
  EXPECT_EQ(granted.verdict, Verdict::accept);
  EXPECT_EQ(granted.user, "alice");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].user, "alice");
  EXPECT_EQ(calls[0].password, "pw:1");
  EXPECT_EQ(calls[0].nodeip, "127.0.0.2");
  EXPECT_EQ(fields.count(http::field::proxy_authorization), 0u);
  EXPECT_EQ(fields[http::field::accept], "*/*");
}

TEST(AuthHttpProxy, StripsTheHeaderOnEveryOutcome) {
  struct Case {
    std::optional<std::string> value;
    Verdict checkAnswer, want;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {std::nullopt, Verdict::accept, Verdict::refuse, 0},                          // absent: refused without asking
      {"basic " + encodeBase64("alice:pw"), Verdict::accept, Verdict::refuse, 0},   // malformed: refused without asking
      {"Basic " + encodeBase64("alice:pw"), Verdict::refuse, Verdict::refuse, 1},   // the check refuses
      {"Basic " + encodeBase64("alice:pw"), Verdict::unanswered, Verdict::unanswered, 1},  // throttled past answering
  };
  for (const auto& c : cases) {
    http::fields fields;
    if (c.value) fields.insert(http::field::proxy_authorization, *c.value);
    std::vector<Call> calls;
    EXPECT_EQ(authorize(fields, "", c.checkAnswer, calls).verdict, c.want);
    EXPECT_EQ(calls.size(), c.calls);
    EXPECT_EQ(fields.count(http::field::proxy_authorization), 0u);
  }
}

}  // namespace
