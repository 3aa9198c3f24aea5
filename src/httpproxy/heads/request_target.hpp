#pragma once
#include <boost/url/url.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace httpproxy {

// What a request line's target says about the request.
struct RequestTarget {
  enum class Kind {
    absolute,  // a URL with a scheme: addressed to a proxy
    pathOnly,  // no scheme, such as "/" or "*": not addressed to a proxy
    malformed,
  };
  Kind kind;
  boost::urls::url url;  // as parsed; for pathOnly the relative reference
};
RequestTarget readTarget(std::string_view target);

// An absolute URL's parts as the outbound client uses them.
struct Origin {
  bool https;
  std::string host;       // without brackets, for NO_PROXY and the certificate check
  std::string port;       // the URL's, else the scheme's
  std::string authority;  // "host:port" to dial, brackets kept around an IPv6 address
  std::string hostHeader; // host and port as written in the URL
  std::string originForm; // path and query, "/" when the path is empty
};
// The error text when the URL cannot be fetched: another scheme, or no host.
struct OriginOrError {
  std::optional<Origin> origin;
  std::string error;
};
OriginOrError originOf(const boost::urls::url_view_base& url);

// A CONNECT target without a port goes to port 80: ":80" is appended unless the text already ends in
// a colon and one or more decimal digits.
std::string withDefaultPort(std::string_view host);

}  // namespace httpproxy
