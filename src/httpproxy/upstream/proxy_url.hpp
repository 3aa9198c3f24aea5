#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace httpproxy {

// An upstream proxy named by the environment.
struct ProxyUrl {
  std::string scheme;  // lower case; "http" for a value without one, such as "proxy:3128"
  std::string host;    // without brackets: the name the certificate must carry
  std::string port;    // the URL's, else 80 for http and 443 for https
  std::optional<std::string> credentials;  // decoded "user:password" when the URL carries them

  // "host:port" to dial, an IPv6 address in brackets.
  std::string address() const;
  bool tls() const { return scheme == "https"; }
  bool supported() const { return scheme == "http" || scheme == "https"; }
};

// nullopt when the value is not a URL with a host; one without "://" is read with "http://" in front.
std::optional<ProxyUrl> parseProxyUrl(std::string_view value);

}  // namespace httpproxy
