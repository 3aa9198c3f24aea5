#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "httpproxy/upstream/no_proxy.hpp"
#include "httpproxy/upstream/proxy_url.hpp"

namespace httpproxy {

// HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each taken from its lower-case form when the upper-case one is
// empty. The node never changes its own environment, so reading it once serves every request.
class ProxyEnvironment {
 public:
  using Lookup = std::function<const char*(const char*)>;
  explicit ProxyEnvironment(const Lookup& getenv);
  static const ProxyEnvironment& process();

  // The outbound client's choice for one URL: direct (no proxy, no error), a proxy, or an error when
  // the variable in force names nothing usable. The error never quotes the value, which may hold a
  // password.
  struct Choice {
    std::optional<ProxyUrl> proxy;
    std::string error;
  };
  Choice forRequest(bool https, std::string_view host, std::string_view port) const;

  // The upstream proxy of every tunnel: HTTPS_PROXY when it is an http or https URL; anything else
  // means tunnels connect directly. NO_PROXY plays no part.
  const std::optional<ProxyUrl>& forTunnels() const { return tunnels_; }

 private:
  struct Variable {
    std::string name;  // the name in force, for error texts
    std::string value;
  };
  static Variable read(const Lookup& getenv, const char* upper, const char* lower);
  Choice choose(const Variable& v) const;

  Variable http_;
  Variable https_;
  NoProxy noProxy_;
  std::optional<ProxyUrl> tunnels_;
};

}  // namespace httpproxy
