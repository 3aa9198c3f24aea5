#include "server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>

#include "runtime/output.hpp"
#include "runtime/spawn.hpp"

namespace authsvc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto token = asio::as_tuple(asio::use_awaitable);

// An idle keep-alive connection is dropped after this, so forgotten clients do not pile up.
constexpr std::chrono::seconds idleLimit{60};

bool isMalformed(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

asio::awaitable<void> session(tcp::socket socket, Service& service) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    Request req;
    stream.expires_after(idleLimit);
    auto [readError, readBytes] = co_await http::async_read(stream, buffer, req, token);
    if (readError) {
      if (isMalformed(readError)) {
        Response bad{http::status::bad_request, 11};
        bad.keep_alive(false);
        bad.body() = "Bad Request\n";
        bad.prepare_payload();
        co_await http::async_write(stream, bad, token);
      }
      break;
    }
    Response res = co_await service.handle(req, peer);
    stream.expires_after(idleLimit);
    auto [writeError, writeBytes] = co_await http::async_write(stream, res, token);
    if (writeError || !res.keep_alive()) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

asio::awaitable<void> serve(tcp::acceptor acceptor, Service& service) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(token);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, most likely: pause instead of spinning on the same error.
      runtime::logLine("Error >>> accept: " + ec.message());
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(token);
      continue;
    }
    runtime::spawnTask(executor, session(std::move(socket), service));
  }
}

}  // namespace authsvc
