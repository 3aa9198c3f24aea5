#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace httpproxy {

// An upstream proxy named by the environment.
struct ProxyUrl {
  std::string scheme;  // lower case; "http" for a value without one, such as "proxy:3128"
  std::string host;    // as written in the URL, brackets kept around an IPv6 address
  std::string port;    // the URL's, else 80 for http and 443 for https
  std::optional<std::string> credentials;  // decoded "user:password" when the URL carries them

  std::string address() const { return host + ':' + port; }
  bool tls() const { return scheme == "https"; }
  bool supported() const { return scheme == "http" || scheme == "https"; }
};

// nullopt when the value is not a URL with a host; one without "://" is read with "http://" in front.
std::optional<ProxyUrl> parseProxyUrl(std::string_view value);

}  // namespace httpproxy
