#include "console/web_server.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/handshake_limit.hpp"
#include "base/output.hpp"
#include "base/workers.hpp"
#include "console/routes.hpp"
#include "httpserver/server.hpp"
#include "httpserver/whole_requests.hpp"
#include "net/listen.hpp"
#include "runtime/settings.hpp"

namespace console {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t kBodyLimit = 1 << 20;  // a login form or a symbol lookup, never more

void fail(const std::string& error) { base::printLine("ListenAndServe:  " + error); }

}  // namespace

asio::awaitable<void> webServer() {
  net::ListenerStart start;
  const std::string address = runtime::settings().webman;
  base::printLine("manager server run,port is " + address);
  const net::Resolved where = co_await net::resolveTcp(address);
  if (!where.endpoint) co_return fail(where.error);
  net::Listening listening = net::listenTcp(co_await asio::this_coro::executor, *where.endpoint);
  if (!listening.acceptor) co_return fail(listening.error);
  // Static, so the accept loop's lambdas capture nothing: g++ 12 destroys a capturing lambda passed in a
  // co_await expression twice once the loop ends (as at a handover).
  static const auto handler = std::make_shared<const httpserver::Handler>(httpserver::wholeRequests(
      [](Request& req, httpserver::Connection& c) { return respond(req, c.remote.address(), &c.socket); },
      kBodyLimit));
  // The proxy's time for a head, and as much again for the body behind it; an idle browser keeps its
  // connection between requests.
  static const httpserver::Limits limits = [] {
    httpserver::Limits l;
    l.head = l.body = base::handshakeLimit();
    return l;
  }();
  co_await net::acceptLoop(start, *listening.acceptor, [] { return base::workers().next().get_executor(); },
                           [](tcp::socket s) { httpserver::serve(std::move(s), handler, limits); });
}

}  // namespace console
