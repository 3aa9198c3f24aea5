#include "httpproxy/heads/request_target.hpp"

#include <boost/url/parse.hpp>

#include <cctype>

#include "mylib/origin_form.hpp"

namespace httpproxy {

namespace urls = boost::urls;

RequestTarget readTarget(std::string_view target) {
  const auto ref = urls::parse_uri_reference(target);
  // Boost.URL reads "http://host:x/y" as an empty port and the path "x/y"; a path after an authority
  // begins with "/", or such a target would go on as a request line that is not in origin form.
  if (!ref || (ref->has_authority() && !ref->encoded_path().empty() && !ref->encoded_path().starts_with('/')))
    return {RequestTarget::Kind::malformed, {}};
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
  o.originForm = mylib::originForm(url);
  return {std::move(o), {}};
}

std::string withDefaultPort(std::string_view host) {
  std::size_t digits = 0;
  while (digits < host.size() && std::isdigit(static_cast<unsigned char>(host[host.size() - 1 - digits]))) ++digits;
  const bool hasPort = digits > 0 && digits < host.size() && host[host.size() - 1 - digits] == ':';
  return hasPort ? std::string(host) : std::string(host) + ":80";
}

}  // namespace httpproxy
