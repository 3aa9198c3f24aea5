/*
 * Resolves the given address, opens a listening socket on it and hands accepted connections to the
 * HTTP server, which gets the same handler and the same limits for each of them.
 */
#include "httpproxy/listener.hpp"

#include <boost/asio.hpp>

#include <memory>

#include "base/handshake_limit.hpp"
#include "base/output.hpp"
#include "base/workers.hpp"
#include "httpproxy/server.hpp"
#include "net/listen.hpp"

namespace httpproxy {

boost::asio::awaitable<void> startHttpProxy(std::string address) {
  net::ListenerStart start;
  base::printLine("http proxy server run,listen is " + address);
  const net::Resolved where = co_await net::resolveTcp(address);
  if (!where.endpoint) co_return;
  net::Listening listening = net::listenTcp(co_await boost::asio::this_coro::executor, *where.endpoint);
  if (!listening.acceptor) co_return;
  // Static, like the limits below, so that the accept callback can use it without a capture and
  // connections share one handler object.
  static const auto handler = std::make_shared<const httpserver::Handler>(MyHttpProxySrv);
  // A client has a while to send a whole request head; nothing else is timed.
  static const httpserver::Limits limits = [] {
    httpserver::Limits l;
    l.head = base::handshakeLimit();
    return l;
  }();
  co_await net::acceptLoop(
      start, *listening.acceptor, [] { return base::workers().next().get_executor(); },
      [](boost::asio::ip::tcp::socket s) { httpserver::serve(std::move(s), handler, limits); });
}

}  // namespace httpproxy
