/*
 * Resolves one address, listens on it and starts a separate task for each accepted connection.
 * That task runs on the connection's own executor, taken from the workers, so a slow client does
 * not hold up accepting. Failing to resolve or listen is logged and ends the coroutine.
 */
#include "socks5/listener.hpp"

#include <boost/asio.hpp>

#include "base/output.hpp"
#include "base/spawn.hpp"
#include "base/workers.hpp"
#include "net/listen.hpp"
#include "socks5/proxy.hpp"

namespace socks5 {

asio::awaitable<void> startSocks(std::string address) {
  net::ListenerStart start;
  const net::Resolved where = co_await net::resolveTcp(address);
  if (!where.endpoint) {
    base::logLine("Fatal >>>ResolveTcpAddr err:" + where.error);
    co_return;
  }
  net::Listening listening = net::listenTcp(co_await asio::this_coro::executor, *where.endpoint);
  if (!listening.acceptor) {
    base::logLine("Fatal >>>ListenTCP err:" + listening.error);
    co_return;
  }
  base::printLine("socks5 server run,listen is " + address);
  co_await net::acceptLoop(
      start, *listening.acceptor, [] { return base::workers().next().get_executor(); },
      [](tcp::socket s) {
        // Fetched in its own statement because the next one moves s away.
        auto ex = s.get_executor();
        base::spawnTask(ex, run(proxy(std::move(s))));
      });
}

}  // namespace socks5
