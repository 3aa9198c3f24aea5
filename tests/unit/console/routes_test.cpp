// The console's routes, request in, response out: login, the pages, logout and the answers to
// sessions that cannot be opened.
#include <gtest/gtest.h>

#include "console/session_manager.hpp"
#include "console_loop.hpp"

namespace {

using namespace consoletest;
using V = http::verb;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

void expectRedirect(const Response& res, std::string_view to) {
  EXPECT_EQ(res.result(), http::status::found);
  EXPECT_EQ(res[http::field::location], to);
}

void expectText(const Response& res, std::string_view type, std::string_view body) {
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_type], type);
  EXPECT_EQ(res.body(), body);
}

// Only the opening of the body is compared, so the check does not depend on what the page lists
// below the version.
bool isStatusPage(const Response& res) {
  return res.result() == http::status::ok && res[http::field::content_type] == kHtml &&
         res.body().starts_with("<html><head></head><body>[<a href='/logout'>退出</a>]<br>version:1.5.0<br>");
}

struct Routes : ::testing::Test {
  // Settings belong to the whole process and one test here empties the password, so it is put back
  // before each test.
  void SetUp() override { useWebpass("s3cret"); }

  std::string loggedIn() {
    std::string cookie = loggedInCookie();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so work only
    // in void functions.
    EXPECT_FALSE(cookie.empty());
    return cookie;
  }
};

TEST_F(Routes, FirstVisitIsSentToTheLoginFormWithACookie) {
  const Response root = respondTo(makeRequest(V::get, "/"));
  expectRedirect(root, "/login");
  const std::string first = cookieFrom(root);
  EXPECT_TRUE(first.starts_with(std::string(console::kSessionCookie) + "="));

  const Response form = respondTo(makeRequest(V::get, "/login", first));
  EXPECT_EQ(form.result(), http::status::ok);
  EXPECT_EQ(form[http::field::content_type], kHtml);
  // The size is in bytes, not characters: the three characters of the label 密码： alone take nine.
  EXPECT_EQ(form.body().size(), 166u);
  EXPECT_NE(form.body().find("<form name=\"form1\" method=\"post\">密码："), std::string::npos);
  EXPECT_EQ(form.body().find('\n'), std::string::npos);
  // The first session was never stored, so the form comes with a cookie of its own.
  const std::string second = cookieFrom(form);
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
}

TEST_F(Routes, LoginOpensTheStatusPageOnEveryOtherPathAndMethod) {
  // One cookie serves all the requests below, whatever their method, path or query string.
  const std::string cookie = loggedIn();
  for (const auto& [method, path] : std::vector<std::pair<V, std::string>>{
           {V::get, "/status"}, {V::get, "/"}, {V::post, "/anything"}, {V::put, "/status?x=1"}, {V::delete_, "/a/b"}}) {
    const Response res = respondTo(makeRequest(method, path, cookie));
    EXPECT_TRUE(isStatusPage(res)) << path << "\n" << res.body();
    EXPECT_FALSE(res.count(http::field::set_cookie)) << path;  // the session lives on under its cookie
  }
}

TEST_F(Routes, RefusedPasswords) {
  const std::string cookie = cookieFrom(respondTo(makeRequest(V::get, "/")));
  // Near misses: a prefix of the password, the password with a trailing space (%20 once decoded),
  // which must not be trimmed, and the right value under another field name.
  for (const char* form : {"password=wrong", "password=", "password=s3cre", "password=s3cret%20", "other=s3cret"})
    expectText(respondTo(makeRequest(V::post, "/login", cookie, form)), kPlain, "password error");
  // Only the posted body counts, not the query string.
  expectText(respondTo(makeRequest(V::post, "/login?password=s3cret", cookie)), kPlain, "password error");
  // A body that is not a URL-encoded form is no form.
  Request json = makeRequest(V::post, "/login", cookie, "password=s3cret");
  // This replaces the form type makeRequest had set. The body still holds the right password, so
  // only the type can cause the refusal.
  json.set(http::field::content_type, "application/json");
  expectText(respondTo(json), kPlain, "password error");
  // Any method but GET is an attempt.
  expectRedirect(respondTo(makeRequest(V::put, "/login", cookie, "password=s3cret")), "/status");
}

TEST_F(Routes, EmptyWebpassLetsNobodyIn) {
  // "password=" equals the empty setting, so a bare comparison would let it in. An empty password
  // has to mean that no login succeeds.
  useWebpass("");
  for (const char* form : {"password=", "password=s3cret", "x=1"})
    expectText(respondTo(makeRequest(V::post, "/login", {}, form)), kPlain, "password error");
}

TEST_F(Routes, LogoutEndsTheLogin) {
  const std::string cookie = loggedIn();
  // Sessions of earlier tests may still be in the shared store, so the size is compared with its
  // value just before logout. The pointer can be followed because the login has already made the
  // store.
  const std::size_t stored = console::consoleSessionsIfMade()->size();
  expectRedirect(respondTo(makeRequest(V::post, "/logout", cookie)), "/login");
  EXPECT_EQ(console::consoleSessionsIfMade()->size(), stored - 1);  // deleted, not kept emptied
  const Response after = respondTo(makeRequest(V::get, "/", cookie));
  expectRedirect(after, "/login");
  EXPECT_FALSE(cookieFrom(after).empty());  // the old id opens nothing: a fresh session
  // Logging out under an id that is already gone is no error, just another redirect.
  expectRedirect(respondTo(makeRequest(V::get, "/logout", cookie)), "/login");
}

// A session id the browser brought, say one planted by someone who knows it, never becomes logged in.
TEST_F(Routes, LoginMovesTheSessionToANewId) {
  const std::string before = loggedIn();
  const Response again = respondTo(makeRequest(V::post, "/login", before, "password=s3cret"));
  expectRedirect(again, "/status");
  const std::string after = cookieFrom(again);
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after, before);
  EXPECT_TRUE(isStatusPage(respondTo(makeRequest(V::get, "/", after))));
  // The old id must stop working, not live on beside the new one.
  expectRedirect(respondTo(makeRequest(V::get, "/", before)), "/login");
}

TEST_F(Routes, WithoutLoginEveryRouteButLoginRedirects) {
  // Two kinds of visitor are tried on each path: one with no cookie, and one whose cookie was
  // issued but never logged in.
  const std::string cookie = cookieFrom(respondTo(makeRequest(V::get, "/")));
  for (const char* path : {"/", "/status", "/logout", "/disconnectUser", "/disconnectUser?userid=a", "/diag/",
                           "/diag/pprof/cmdline", "/diag/pprof/profile?seconds=1", "/diag/pprof/symbol"})
    for (const std::string& c : {std::string(), cookie}) {
      const Response res = respondTo(makeRequest(V::get, path, c));
      expectRedirect(res, "/login");
      // The redirect must carry nothing of the page that was asked for.
      EXPECT_TRUE(res.body().empty());
    }
}

TEST_F(Routes, UnopenableSessionIsASystemErrorOnEveryRoute) {
  const std::string good = loggedIn();
  std::string forged = good;
  // The last character is swapped for one that surely differs: '0' becomes '1', anything else
  // becomes '0'. The cookie keeps its length and shape, unlike "nodot", which fails for want of a
  // dot.
  forged.back() = forged.back() == '0' ? '1' : '0';
  const std::string name(console::kSessionCookie);
  for (const std::string& cookie : {name + "=nodot", forged}) {
    for (const char* path : {"/", "/status", "/login", "/logout", "/disconnectUser?userid=a", "/diag/", "/x"})
      for (V method : {V::get, V::post}) {
        // The right password is sent along each time, so even a correct login attempt must fail
        // under such a cookie.
        const Response res = respondTo(makeRequest(method, path, cookie, "password=s3cret"));
        expectText(res, kPlain, "system error");
        // No fresh session is handed out in place of the bad one.
        EXPECT_FALSE(res.count(http::field::set_cookie));
      }
  }
  // A broken escape in the query gives the same answer even without a cookie, where a good query
  // would redirect to the login form.
  expectText(respondTo(makeRequest(V::get, "/?a=%zz")), kPlain, "system error");
}

TEST_F(Routes, DisconnectNeedsAUserid) {
  const std::string cookie = loggedIn();
  // A missing userid and an empty one get the same answer, while an unknown user counts as done.
  // The last case shows that the field is also read from a posted form.
  expectText(respondTo(makeRequest(V::get, "/disconnectUser", cookie)), kPlain, "userid Can't be empty");
  expectText(respondTo(makeRequest(V::get, "/disconnectUser?userid=", cookie)), kPlain, "userid Can't be empty");
  expectText(respondTo(makeRequest(V::get, "/disconnectUser?userid=nobody", cookie)), kPlain, "执行完成");
  expectText(respondTo(makeRequest(V::post, "/disconnectUser", cookie, "userid=nobody")), kPlain, "执行完成");
}

TEST_F(Routes, SessionIdFromTheQueryWhenThereIsNoCookie) {
  const std::string cookie = loggedIn();
  // Cut at the first equals sign, which ends the cookie's name; later ones would belong to the
  // value.
  const std::string value = cookie.substr(cookie.find('=') + 1);
  // The field carries the cookie's value as one more layer of query escaping.
  std::string escaped;
  // A "%2B" in the value becomes "%252B", which decoding the query turns back into "%2B", the form
  // a cookie would have carried.
  for (char c : value) escaped += c == '%' ? std::string("%25") : std::string(1, c);
  EXPECT_TRUE(isStatusPage(respondTo(makeRequest(V::get, "/status?" + std::string(console::kSessionCookie) + "=" + escaped))));
}

}  // namespace
