// The proxy environment: which variable wins, what a proxy URL may look like, and NO_PROXY's entries.
#include <gtest/gtest.h>

#include <map>

#include "httpproxy/upstream/no_proxy.hpp"
#include "httpproxy/upstream/proxy_env.hpp"
#include "httpproxy/upstream/proxy_url.hpp"

namespace {

using httpproxy::NoProxy;
using httpproxy::ProxyEnvironment;
using httpproxy::parseProxyUrl;

TEST(ProxyUrl, SchemesPortsAndCredentials) {
  struct Case {
    std::string value;
    bool parses;
    std::string scheme, address;
    std::optional<std::string> credentials;
  };
  const std::vector<Case> cases = {
      {"http://proxy.example:3128", true, "http", "proxy.example:3128", std::nullopt},
      {"http://proxy.example", true, "http", "proxy.example:80", std::nullopt},
      {"HTTPS://proxy.example", true, "https", "proxy.example:443", std::nullopt},
      {"https://proxy.example:8443/", true, "https", "proxy.example:8443", std::nullopt},
      {"proxy.example:3128", true, "http", "proxy.example:3128", std::nullopt},  // no scheme: http
      {"127.0.0.1:3128", true, "http", "127.0.0.1:3128", std::nullopt},
      {"proxy.example", true, "http", "proxy.example:80", std::nullopt},
      {"http://[::1]:3128", true, "http", "[::1]:3128", std::nullopt},
      {"http://[::1]", true, "http", "[::1]:80", std::nullopt},
      {"http://u%40x:p%3Aw@proxy:1", true, "http", "proxy:1", "u@x:p:w"},
      {"socks5://proxy:1080", true, "socks5", "proxy:1080", std::nullopt},
      {"", false, "", "", std::nullopt},
      {"http://", false, "", "", std::nullopt},
      {"http://a b", false, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseProxyUrl(c.value);
    ASSERT_EQ(got.has_value(), c.parses) << c.value;
    if (!got) continue;
    EXPECT_EQ(got->scheme, c.scheme) << c.value;
    EXPECT_EQ(got->address(), c.address) << c.value;
    EXPECT_EQ(got->credentials, c.credentials) << c.value;
  }
  EXPECT_EQ(parseProxyUrl("http://[::1]:3128")->host, "::1");  // the name a certificate would carry
}

TEST(NoProxy, Entries) {
  const NoProxy list(" Example.COM, .sub.test ,*.wild.test,10.0.0.0/8, fd00::/8,192.0.2.7, 198.51.100.1:8080,"
                     "[2001:db8::1]:443, only.port:8443, , bad/99, :80");
  struct Case {
    std::string host, port;
    bool bypass;
  };
  const std::vector<Case> cases = {
      {"example.com", "80", true},          {"EXAMPLE.com", "443", true},   {"www.example.com", "80", true},
      {"notexample.com", "80", false},      {"example.com.evil", "80", false},
      {"sub.test", "80", false},            {"a.sub.test", "80", true},     // a leading dot: names under it only
      {"wild.test", "80", false},           {"x.wild.test", "80", true},
      {"10.1.2.3", "80", true},             {"11.0.0.1", "80", false},
      {"fd12::1", "80", true},              {"fe80::1", "80", false},
      {"192.0.2.7", "1", true},             {"192.0.2.8", "1", false},
      {"198.51.100.1", "8080", true},       {"198.51.100.1", "80", false},
      {"2001:db8::1", "443", true},         {"2001:db8::1", "80", false},
      {"only.port", "8443", true},          {"only.port", "443", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.bypass(c.host, c.port), c.bypass) << c.host << ":" << c.port;

  EXPECT_TRUE(NoProxy("a.test,*").bypass("anything", "1"));
  EXPECT_FALSE(NoProxy("").bypass("anything", "1"));
}

ProxyEnvironment environment(std::map<std::string, std::string> vars) {
  return ProxyEnvironment([vars = std::move(vars)](const char* name) -> const char* {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

TEST(ProxyEnvironment, UpperCaseWinsUnlessEmpty) {
  const auto env = environment({{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"},
                                {"HTTPS_PROXY", ""}, {"https_proxy", "http://lower-s:2"}});
  EXPECT_EQ(env.forRequest(false, "t.example", "80").proxy->address(), "upper:1");
  EXPECT_EQ(env.forRequest(true, "t.example", "443").proxy->address(), "lower-s:2");
  EXPECT_EQ(env.forTunnels()->address(), "lower-s:2");
}

TEST(ProxyEnvironment, RequestChoice) {
  const auto env = environment({{"http_proxy", "socks5://s:1080"}, {"HTTPS_PROXY", "https://u:p@secure:8443"},
                                {"no_proxy", "direct.example,127.0.0.0/8"}});
  const auto plain = env.forRequest(false, "t.example", "80");
  EXPECT_FALSE(plain.proxy);
  EXPECT_EQ(plain.error, "unsupported proxy scheme \"socks5\" in http_proxy");

  const auto secure = env.forRequest(true, "t.example", "443");
  ASSERT_TRUE(secure.proxy);
  EXPECT_TRUE(secure.proxy->tls());
  EXPECT_EQ(secure.error, "");

  for (const auto& [host, https] : {std::pair{"direct.example", false}, {"127.0.0.1", true}}) {
    const auto direct = env.forRequest(https, host, "80");
    EXPECT_FALSE(direct.proxy) << host;
    EXPECT_EQ(direct.error, "") << host;
  }

  const auto none = environment({});
  EXPECT_FALSE(none.forRequest(false, "t", "80").proxy);
  EXPECT_EQ(none.forRequest(false, "t", "80").error, "");
  EXPECT_FALSE(none.forTunnels());

  // The error names the variable, never its value, which may carry a password.
  const auto bad = environment({{"HTTP_PROXY", "http://user:secret@"}});
  EXPECT_EQ(bad.forRequest(false, "t", "80").error, "invalid proxy address in HTTP_PROXY");
}

TEST(ProxyEnvironment, TunnelsTakeOnlyHttpOrHttpsProxies) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://up:3128", "up:3128"},    {"up:3128", "up:3128"},     {"https://up", "up:443"},
      {"socks5://up:1080", std::nullopt}, {"ftp://up", std::nullopt}, {"http://", std::nullopt},
  };
  for (const auto& [value, address] : cases) {
    const auto env = environment({{"HTTPS_PROXY", value}, {"NO_PROXY", "*"}});
    const auto& t = env.forTunnels();
    ASSERT_EQ(t.has_value(), address.has_value()) << value;
    if (t) {
      EXPECT_EQ(t->address(), *address) << value;
    }
  }
}

}  // namespace
