/*
 * Builds the engine for one request from its connection: the local address gives the outbound
 * source and node IP, the remote address goes into the login check.
 */
#include "httpproxy/engine/engine.hpp"

#include "guard/logins.hpp"
#include "httpproxy/upstream/proxy_env.hpp"
#include "net/address.hpp"
#include "runtime/settings.hpp"

namespace httpproxy {

// tunnelProxy is kept by reference, so the optional passed in must outlive the engine.
Engine::Engine(bool verbose, Dialer dial, std::string nodeip, Check check,
               const std::optional<ProxyUrl>& tunnelProxy)
    : log_(verbose), dial_(dial), nodeip_(std::move(nodeip)), check_(std::move(check)), tunnelProxy_(tunnelProxy) {}

Engine proxyHttp(const httpserver::Connection& conn) {
  // An IPv4 address mapped into IPv6 must be unwrapped first, or is_v4() below would be false and
  // no source set.
  const auto local = net::unmapped(conn.local.address());
  // An unknown local address (unspecified) leaves outbound connections unbound and the node IP empty.
  const bool known = !local.is_unspecified();
  Dialer dial;
  if (known && local.is_v4()) dial.source = local.to_v4();
  auto check = [client = conn.remote.address()](std::string user, std::string password, std::string nodeip) {
    return guard::httpLogin(client, std::move(user), std::move(password), std::move(nodeip));
  };
  return Engine(runtime::settings().verbose, dial, known ? local.to_string() : std::string(), std::move(check),
                ProxyEnvironment::process().forTunnels());
}

}  // namespace httpproxy
