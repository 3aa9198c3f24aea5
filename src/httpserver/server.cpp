#include "httpserver/server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "net/address.hpp"
#include "net/token.hpp"

namespace httpserver {

namespace {

using namespace asio::experimental::awaitable_operators;

// Parse failures of a head, as opposed to a client that went away before sending one.
bool malformed(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

asio::awaitable<void> refuse(Connection& c, http::status status) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  res.prepare_payload();
  co_await http::async_write(c.socket, res, net::useTuple);
}

asio::awaitable<After> serveOne(Connection& c, const Handler& handler, const Limits& limits) {
  HeadParser head;
  head.header_limit(static_cast<std::uint32_t>(limits.headBytes));
  auto [ec, n] = co_await http::async_read_header(c.socket, c.buffer, head, net::useTuple);
  if (ec == http::error::header_limit) {
    co_await refuse(c, http::status::request_header_fields_too_large);
  } else if (malformed(ec)) {
    co_await refuse(c, http::status::bad_request);
  }
  if (ec) co_return After::close;
  co_return co_await handler(c, head);
}

// Waits until the client sends or goes away, holding nothing meanwhile; false when it went away or the
// idle limit passed.
asio::awaitable<bool> awaitRequest(Connection& c, const Limits& limits) {
  if (c.buffer.size() > 0) co_return true;  // pipelined: the next head is already here
  c.buffer.shrink_to_fit();
  if (!limits.idle) {
    auto [ec] = co_await c.socket.async_wait(tcp::socket::wait_read, net::useTuple);
    co_return !ec;
  }
  asio::steady_timer idle(c.socket.get_executor(), *limits.idle);
  auto first = co_await (c.socket.async_wait(tcp::socket::wait_read, net::useTuple) || idle.async_wait(net::useTuple));
  co_return first.index() == 0 && !std::get<0>(std::get<0>(first));
}

tcp::endpoint unmappedEndpoint(const tcp::endpoint& ep) { return {net::unmapped(ep.address()), ep.port()}; }

}  // namespace

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<const Handler> handler, Limits limits) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec), remote = socket.remote_endpoint(ec);
  Connection c{std::move(socket), {}, unmappedEndpoint(local), unmappedEndpoint(remote)};
  for (;;) {
    if (!co_await awaitRequest(c, limits)) break;
    const After after = co_await serveOne(c, *handler, limits);
    if (after == After::takenOver) co_return;
    if (after == After::close) break;
  }
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace httpserver
