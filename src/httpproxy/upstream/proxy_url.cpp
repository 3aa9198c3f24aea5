/*
 * Parses a proxy setting into its parts and puts the address to dial back together. A scheme other
 * than http or https still parses, and supported() tells the caller.
 */
#include "httpproxy/upstream/proxy_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/ascii.hpp"

namespace httpproxy {
namespace {

namespace urls = boost::urls;

// The view returned points into text, which must outlive it; parseProxyUrl keeps the string in a
// local.
std::optional<urls::url_view> withHost(std::string_view text) {
  const auto parsed = urls::parse_absolute_uri(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  return *parsed;
}

}  // namespace

std::optional<ProxyUrl> parseProxyUrl(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // A value without "://", such as "proxy:3128", names an http proxy.
  const bool bare = value.find("://") == std::string_view::npos;
  const std::string text = bare ? "http://" + std::string(value) : std::string(value);
  const auto url = withHost(text);
  if (!url) return std::nullopt;

  ProxyUrl proxy;
  proxy.scheme = base::asciiLower(url->scheme());
  proxy.host = url->host_address();
  // tls() reads the scheme, so that has to be set before the default port is picked.
  proxy.port = url->has_port() && !url->port().empty() ? std::string(url->port())
                                                       : (proxy.tls() ? "443" : "80");
  if (url->has_userinfo()) proxy.credentials = url->user() + ':' + url->password();
  return proxy;
}

std::string ProxyUrl::address() const {
  // Only an IPv6 address has a colon here: "::1" with port 3128 gives "[::1]:3128".
  return (host.find(':') == std::string::npos ? host : '[' + host + ']') + ':' + port;
}

}  // namespace httpproxy
