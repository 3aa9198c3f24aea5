#pragma once
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "httpproxy/outbound/any_stream.hpp"
#include "httpproxy/outbound/dialer.hpp"
#include "httpproxy/upstream/proxy_url.hpp"

namespace httpproxy {

struct Through {
  std::optional<AnyStream> stream;  // the tunnel's target side
  std::string leftover;             // bytes the proxy sent behind its answer: the target's first bytes
  std::string error;
};

// Opens a tunnel to target ("host:port") at an upstream proxy: dials it, speaks TLS to it when its
// URL is https (verified like any target), sends "CONNECT target HTTP/1.1" with a Host header of the
// same value (and Basic credentials when the proxy's URL carries them), and takes only a 200 answer.
boost::asio::awaitable<Through> connectThrough(const ProxyUrl& proxy, const Dialer& dial, std::string target);

}  // namespace httpproxy
