#include "server.hpp"

#include "httpserver/whole_requests.hpp"
#include "net/listen.hpp"
#include "runtime/spawn.hpp"

namespace authsvc {

namespace {

// An idle keep-alive connection is dropped after this, so forgotten clients do not pile up.
constexpr std::chrono::seconds idleLimit{60};
constexpr std::uint64_t bodyLimit = 64 * 1024;

}  // namespace

boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, Service& service) {
  const auto executor = acceptor.get_executor();
  auto handler = std::make_shared<const httpserver::Handler>(httpserver::wholeRequests(
      [&service](httpserver::Request& req,
                 const httpserver::Connection& c) -> boost::asio::awaitable<std::optional<Response>> {
        co_return co_await service.handle(req, c.remote);
      },
      bodyLimit));
  co_await net::acceptLoop(
      acceptor, [executor] { return executor; },
      [&](boost::asio::ip::tcp::socket socket) {
        runtime::spawnTask(executor, httpserver::serve(std::move(socket), handler, {.idle = idleLimit, .head = {}}));
      });
}

}  // namespace authsvc
