// Session ids, the signed cookie, the store's sliding lifetime and opening a request's session.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/percent.hpp"
#include "console/random.hpp"
#include "console/session_manager.hpp"
#include "console/session_signer.hpp"
#include "console/session_store.hpp"

namespace {

using namespace std::chrono_literals;
using console::Request;
using console::SessionSigner;
namespace http = console::http;

// Tests the session code from the bottom up: random ids, the signer that turns an id into a cookie
// value and back, the store that holds sessions for a limited time, and the manager that uses them
// to open a request's session. Keys are filled with one repeated byte, and times are values the
// test picks or moves, so nothing sleeps. The manager tests hold a second signer with the
// manager's key, which lets them make and read cookie values from outside. A session must be saved
// before a later open can find it.
SessionSigner::Key keyOf(unsigned char fill) {
  SessionSigner::Key k{};
  k.fill(fill);
  return k;
}

TEST(SessionId, VersionFourUuidsThatDiffer) {
  // The fixed 4 is the UUID version digit. The class [89ab] holds the variant, whose top two bits
  // are 10.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = console::newSessionId();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so 200 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SessionSigner, CookieValueIsEscapedBase64DotHexMac) {
  const SessionSigner signer(keyOf(7));
  const std::string id = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  const std::string value = signer.cookieValue(id);
  const auto plain = base::formDecode(value);
  ASSERT_TRUE(plain);
  EXPECT_EQ(base::formEncode(*plain), value);
  // The id is 36 characters, and base64 turns 36 bytes into 36 / 3 * 4 = 48 characters with no
  // padding. The 40 hex digits are a 20-byte MAC.
  EXPECT_TRUE(std::regex_match(*plain, std::regex("[A-Za-z0-9+/]{48}\\.[0-9a-f]{40}"))) << *plain;
  EXPECT_EQ(value.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(signer.idOf(value), id);
  EXPECT_EQ(signer.idOf(*plain), id);  // the unescaped form reads the same
}

TEST(SessionSigner, RefusesWhatItDidNotSign) {
  const SessionSigner signer(keyOf(7));
  const std::string id = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  const std::string plain = *base::formDecode(signer.cookieValue(id));
  const std::size_t dot = plain.find('.');
  std::string flipped = plain;
  // The replacement is still a hex digit, so the signature keeps its form and only its value is
  // wrong.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  const std::string otherKey = SessionSigner(keyOf(8)).cookieValue(id);
  // The id starts with '0' (0x30), whose top six bits encode as 'M', so putting 'A' there does
  // change the id while the base64 stays well formed.
  const std::string bodyChanged = base::formEncode("A" + plain.substr(1));
  const std::string bad[] = {
      "",
      plain.substr(0, dot) + plain.substr(dot + 1),         // no dot
      plain + ".",                                          // a second dot
      base::formEncode(flipped),                        // changed signature
      otherKey,                                             // signed with another key
      bodyChanged,                                          // changed id
      "!!!!" + plain.substr(4),                             // not base64
      plain.substr(1),                                      // base64 cut short
      "%zz" + plain,                                        // unreadable escape
      plain.substr(dot) ,                                   // empty id part
  };
  for (const std::string& value : bad) EXPECT_FALSE(signer.idOf(value)) << value;
}

TEST(SessionStore, SlidingLifetimeAndSweep) {
  console::SessionStore store;
  const console::SessionTime t0{};
  auto s = std::make_shared<console::Session>("a");
  EXPECT_FALSE(store.open("a", t0));  // not stored until saved
  store.save(s, t0);
  EXPECT_EQ(store.open("a", t0 + 7199s), s);              // pushes the end to t0 + 7199 + 7200
  EXPECT_EQ(store.open("a", t0 + 7199s + 7199s), s);
  EXPECT_FALSE(store.open("a", t0 + 7199s + 7199s + 7200s));  // 7200 s without a request
  // The last successful open was at t0 + 14398 s, so the end is t0 + 21598 s. The refused open at
  // that moment left the entry in place; the sweep keeps it one second before the end and drops it
  // at the end itself.
  store.sweep(t0 + 7199s + 7199s + 7199s);
  EXPECT_EQ(store.size(), 1u);
  store.sweep(t0 + 7199s + 7199s + 7200s);
  EXPECT_EQ(store.size(), 0u);
  // At t0 the session would still be in its lifetime, so this shows that the sweep removed it.
  EXPECT_FALSE(store.open("a", t0));
}

Request requestTo(std::string target, std::string cookie = {}) {
  Request req{http::verb::get, target, 11};
  // An empty argument leaves the header out, which is not the same as a cookie header with an
  // empty value.
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  return req;
}

struct ManagerFixture : ::testing::Test {
  console::SessionTime now{};
  // The clock reads the fixture's field at each call, so a test moves the manager's time by
  // changing now.
  console::SessionManager manager{keyOf(3), [this] { return now; }};
  const SessionSigner signer{keyOf(3)};
  const std::string cookieName{console::kSessionCookie};

  // A stored session and the cookie value that names it.
  std::pair<std::shared_ptr<console::Session>, std::string> stored() {
    auto opened = manager.open(requestTo("/"));
    manager.save(opened->session);
    return {opened->session, signer.cookieValue(opened->session->id())};
  }
};

TEST_F(ManagerFixture, FreshSessionSetsTheCookie) {
  const auto opened = manager.open(requestTo("/"));
  ASSERT_TRUE(opened);
  const std::string& c = opened->setCookie;
  // Max-Age is 7 * 86400 s, far longer than the store's 7200 s, so a browser can still send a
  // well-signed id that the store has dropped.
  const std::regex shape(cookieName +
                         "=([^;]+); Path=/; Expires=[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT; "
                         "Max-Age=604800; HttpOnly; SameSite=Strict");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(c, m, shape)) << c;
  EXPECT_EQ(signer.idOf(m[1].str()), opened->session->id());
  EXPECT_EQ(c.find("Secure"), std::string::npos);
  EXPECT_EQ(c.find("Domain"), std::string::npos);
  EXPECT_EQ(manager.size(), 0u);  // stored only when saved
}

TEST_F(ManagerFixture, StoredSessionOpensFromCookieQueryOrForm) {
  const auto [session, value] = stored();
  Request fromForm{http::verb::post, "/x", 11};
  fromForm.set(http::field::content_type, "application/x-www-form-urlencoded");
  // The value is already in escaped form. Encoding it again means that one decoding of the field
  // gives back exactly that value.
  fromForm.body() = "a=1&" + cookieName + "=" + base::formEncode(value);
  const Request cases[] = {
      requestTo("/", "other=1; " + cookieName + "=" + value),
      requestTo("/x?" + cookieName + "=" + base::formEncode(value)),
      requestTo("/x?" + cookieName + "=" + base::formEncode(value), cookieName + "="),  // empty cookie
      fromForm,
  };
  for (const Request& req : cases) {
    const auto opened = manager.open(req);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->session, session);
    EXPECT_TRUE(opened->setCookie.empty());
  }
}

TEST_F(ManagerFixture, UnknownOrExpiredIdGetsAFreshSession) {
  const auto [session, value] = stored();
  // Exactly 7200 s after the save the session is over. Its signature still holds, so the manager
  // answers with a new session and cookie, not with a failure.
  now += 7200s;
  const auto opened = manager.open(requestTo("/", cookieName + "=" + value));
  ASSERT_TRUE(opened);
  EXPECT_NE(opened->session->id(), session->id());
  EXPECT_FALSE(opened->setCookie.empty());
}

TEST_F(ManagerFixture, UnopenableSessions) {
  const auto [session, value] = stored();
  // Unlike an expired id, a value that is present but does not verify opens nothing, not even a
  // fresh session. The 'x' is no hex digit, so it is sure to change the signature.
  const Request cases[] = {
      requestTo("/", cookieName + "=nodot"),
      requestTo("/", cookieName + "=" + value.substr(0, value.size() - 1) + "x"),
      requestTo("/x?a=%zz"),  // no cookie, so the query is read, and it is unreadable
      requestTo("/x?" + cookieName + "=garbage"),
  };
  for (const Request& req : cases) EXPECT_FALSE(manager.open(req)) << req.target();
  // With the cookie there the query is never read.
  EXPECT_TRUE(manager.open(requestTo("/x?a=%zz", cookieName + "=" + value)));
}

}  // namespace
