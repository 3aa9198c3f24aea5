#pragma once
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "httpproxy/heads/request_target.hpp"
#include "httpproxy/outbound/any_stream.hpp"
#include "httpproxy/outbound/dialer.hpp"
#include "httpproxy/upstream/proxy_env.hpp"

namespace httpproxy {

// The outbound client's connection for one plain request.
struct OriginConnection {
  std::optional<AnyStream> stream;
  bool absoluteForm = false;                // an http URL through an upstream proxy
  std::optional<std::string> proxyCredentials;  // that proxy's "user:password", sent with the request
  std::string error;
  bool refused = false;  // by the destination policy
};

// Connects for a request to origin: directly, or through the upstream proxy the environment names
// for its scheme (an http URL in absolute form to that proxy, an https URL through a tunnel opened
// there); TLS for https, verified against the trusted roots and the URL's host.
boost::asio::awaitable<OriginConnection> openOrigin(const Origin& origin, const Dialer& dial,
                                                    const ProxyEnvironment& env);

}  // namespace httpproxy
