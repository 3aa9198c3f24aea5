/*
 * Sorts a request target into malformed, absolute or path-only, and breaks an http or https URL
 * into the forms an Origin holds. Failures come back as values: readTarget gives the malformed
 * kind, originOf an error text beside no origin.
 */
#include "httpproxy/request_target.hpp"

#include <boost/url/parse.hpp>

#include <cctype>

namespace httpproxy {

namespace urls = boost::urls;

RequestTarget readTarget(std::string_view target) {
  const auto ref = urls::parse_uri_reference(target);
  if (!ref) return {RequestTarget::Kind::malformed, {}};
  return {ref->has_scheme() ? RequestTarget::Kind::absolute : RequestTarget::Kind::pathOnly, urls::url(*ref)};
}

OriginOrError originOf(const urls::url_view_base& url) {
  const auto scheme = url.scheme_id();
  if (scheme != urls::scheme::http && scheme != urls::scheme::https)
    return {std::nullopt, "unsupported protocol scheme \"" + std::string(url.scheme()) + "\""};
  if (url.encoded_host().empty()) return {std::nullopt, "no Host in request URL"};

  Origin o;
  o.https = scheme == urls::scheme::https;
  o.host = url.host_address();
  o.port = url.has_port() && !url.port().empty() ? std::string(url.port()) : (o.https ? "443" : "80");
  o.authority = std::string(url.encoded_host()) + ':' + o.port;
  o.hostHeader = url.encoded_host_and_port();
  o.originForm = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) (o.originForm += '?') += url.encoded_query();
  return {std::move(o), {}};
}

std::string withDefaultPort(std::string_view host) {
  std::size_t digits = 0;
  while (digits < host.size() && std::isdigit(static_cast<unsigned char>(host[host.size() - 1 - digits]))) ++digits;
  // The size check keeps the index from wrapping when every character is a digit: "8080" becomes
  // "8080:80", while "a:8080" stays.
  const bool hasPort = digits > 0 && digits < host.size() && host[host.size() - 1 - digits] == ':';
  return hasPort ? std::string(host) : std::string(host) + ":80";
}

}  // namespace httpproxy
