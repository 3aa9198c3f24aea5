/*
 * Chooses the upstream proxy from environment values captured at construction. A request asks
 * NO_PROXY first and then parses the variable for its scheme, so a bad value surfaces as an error
 * on each request it would serve; the tunnel proxy is settled once, in the constructor.
 */
#include "httpproxy/upstream/proxy_env.hpp"

#include <cstdlib>

namespace httpproxy {

ProxyEnvironment::Variable ProxyEnvironment::read(const Lookup& getenv, const char* upper, const char* lower) {
  // A variable set to nothing counts as unset. With both forms empty, the upper-case name is kept
  // with an empty value, which choose reads as direct.
  if (const char* v = getenv(upper); v && *v) return {upper, v};
  if (const char* v = getenv(lower); v && *v) return {lower, v};
  return {upper, {}};
}

ProxyEnvironment::ProxyEnvironment(const Lookup& getenv)
    : http_(read(getenv, "HTTP_PROXY", "http_proxy")),
      https_(read(getenv, "HTTPS_PROXY", "https_proxy")),
      noProxy_(read(getenv, "NO_PROXY", "no_proxy").value) {
  if (auto url = parseProxyUrl(https_.value); url && url->supported()) tunnels_ = std::move(url);
}

const ProxyEnvironment& ProxyEnvironment::process() {
  static const ProxyEnvironment env([](const char* name) { return std::getenv(name); });
  return env;
}

ProxyEnvironment::Choice ProxyEnvironment::choose(const Variable& v) const {
  if (v.value.empty()) return {};
  auto url = parseProxyUrl(v.value);
  if (!url) return {std::nullopt, "invalid proxy address in " + v.name};
  if (!url->supported()) return {std::nullopt, "unsupported proxy scheme \"" + url->scheme + "\" in " + v.name};
  return {std::move(url), {}};
}

ProxyEnvironment::Choice ProxyEnvironment::forRequest(bool https, std::string_view host, std::string_view port) const {
  if (noProxy_.bypass(host, port)) return {};
  return choose(https ? https_ : http_);
}

}  // namespace httpproxy
