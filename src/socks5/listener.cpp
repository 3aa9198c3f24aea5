#include "socks5/listener.hpp"

#include <boost/asio.hpp>

#include "net/listen.hpp"
#include "runtime/output.hpp"
#include "runtime/spawn.hpp"
#include "runtime/workers.hpp"
#include "socks5/proxy.hpp"

namespace socks5 {

asio::awaitable<void> startSocks(std::string address) {
  const net::Resolved where = co_await net::resolveTcp(address);
  if (!where.endpoint) {
    runtime::logLine("Fatal >>>ResolveTcpAddr err:" + where.error);
    co_return;
  }
  net::Listening listening = net::listenTcp(co_await asio::this_coro::executor, *where.endpoint);
  if (!listening.acceptor) {
    runtime::logLine("Fatal >>>ListenTCP err:" + listening.error);
    co_return;
  }
  runtime::printLine("socks5 server run,listen is " + address);
  co_await net::acceptLoop(
      *listening.acceptor, [] { return runtime::workers().next().get_executor(); }, net::tuneClient,
      [](tcp::socket s) {
        auto ex = s.get_executor();
        runtime::spawnTask(ex, run(proxy(std::move(s))));
      });
}

}  // namespace socks5
