/*
 * Picks a route to an origin and returns a connection ready for the request, or an error. An https
 * origin behind a proxy gets a tunnel first; otherwise the proxy or the origin itself is dialled.
 * TLS to an https origin comes last, on whichever stream resulted, and the stream moves into the
 * result only at the end, so a failed result carries none.
 */
#include "httpproxy/outbound/outbound.hpp"

#include "httpproxy/outbound/proxy_connect.hpp"

namespace httpproxy {

namespace {

OriginConnection failed(std::string error, bool refused = false) {
  return OriginConnection{std::nullopt, false, std::nullopt, std::move(error), refused};
}

}  // namespace

boost::asio::awaitable<OriginConnection> openOrigin(const Origin& origin, const Dialer& dial,
                                                    const ProxyEnvironment& env) {
  auto choice = env.forRequest(origin.https, origin.host, origin.port);
  if (!choice.error.empty()) co_return failed(std::move(choice.error));
  if (choice.proxy && dial.refusedThroughUpstream(origin.authority))
    co_return failed("dial tcp " + origin.authority + ": destination not allowed", true);

  std::optional<AnyStream> stream;
  OriginConnection out;
  if (choice.proxy && origin.https) {
    Through through = co_await connectThrough(*choice.proxy, dial, origin.authority);
    if (!through.stream) co_return failed(std::move(through.error));
    // A server speaks only after the client's TLS hello; bytes before it cannot be the target's.
    if (!through.leftover.empty()) co_return failed("proxyconnect: unexpected bytes after the proxy's answer");
    stream = std::move(through.stream);
  } else {
    net::rst dialed;
    if (choice.proxy)
      dialed = co_await dial.upstream(choice.proxy->address());
    else
      dialed = co_await dial(origin.authority);
    if (!dialed.tcn) co_return failed(std::move(dialed.error), dialed.refused.has_value());
    stream.emplace(std::move(*dialed.tcn));
    if (choice.proxy) {
      if (choice.proxy->tls())
        if (auto error = co_await stream->startTls(choice.proxy->host); !error.empty()) co_return failed(error);
      // Reached just for http origins, since https ones behind a proxy took the tunnel branch;
      // here the proxy reads the request itself.
      out.absoluteForm = true;
      out.proxyCredentials = choice.proxy->credentials;
    }
  }
  // After a tunnel through a TLS proxy this is a second layer inside the first, checked against
  // the origin's host rather than the proxy's.
  if (origin.https)
    if (auto error = co_await stream->startTls(origin.host); !error.empty()) co_return failed(error);
  out.stream = std::move(stream);
  co_return out;
}

}  // namespace httpproxy
