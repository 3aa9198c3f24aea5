#include "console/web_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "console/routes.hpp"
#include "runtime/gauges.hpp"
#include "runtime/listen.hpp"
#include "runtime/output.hpp"
#include "runtime/settings.hpp"
#include "runtime/spawn.hpp"

namespace console {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 1 << 20;

asio::awaitable<void> serveConnection(tcp::socket socket) {
  const runtime::ConnectionGauge gauge(socket.get_executor());
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [readError, readBytes] = co_await http::async_read(socket, buffer, parser, kTuple);
    if (readError) co_return;
    const Request req = parser.release();
    Response res = co_await respond(req);
    http::response_serializer<http::string_body> out(res);
    if (req.method() == http::verb::head) {
      auto [ec, n] = co_await http::async_write_header(socket, out, kTuple);
      if (ec) co_return;
    } else {
      auto [ec, n] = co_await http::async_write(socket, out, kTuple);
      if (ec) co_return;
    }
    if (!res.keep_alive()) co_return;
  }
}

void fail(const std::string& error) { runtime::printLine("ListenAndServe:  " + error); }

}  // namespace

asio::awaitable<void> webServer() {
  const std::string address = runtime::settings().webman;
  runtime::printLine("manager server run,port is " + address);
  const runtime::Resolved where = co_await runtime::resolveTcp(address);
  if (!where.endpoint) co_return fail(where.error);
  runtime::Listening listening = runtime::listenTcp(co_await asio::this_coro::executor, *where.endpoint);
  if (!listening.acceptor) co_return fail(listening.error);
  co_await runtime::acceptForever(*listening.acceptor, [](tcp::socket s) {
    auto ex = s.get_executor();
    runtime::spawnTask(ex, serveConnection(std::move(s)));
  });
}

}  // namespace console
