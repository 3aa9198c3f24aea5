#include "httpserver/server.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/gauges.hpp"
#include "base/token.hpp"
#include "httpserver/deadline.hpp"
#include "httpserver/drain.hpp"
#include "httpserver/request_framing.hpp"
#include "net/address.hpp"
#include "net/http_buffer.hpp"

namespace httpserver {

namespace {

// Parse failures of a head, as opposed to a client that went away before sending one.
bool malformed(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::optional<Clock::time_point> after(std::optional<std::chrono::seconds> limit) {
  if (!limit) return std::nullopt;
  return Clock::now() + *limit;
}

asio::awaitable<After> serveOne(Connection& c, const Handler& handler, const Limits& limits,
                                std::optional<Clock::time_point> deadline) {
  HeadParser head;
  head.header_limit(static_cast<std::uint32_t>(limits.headBytes));
  // The body's limit is its handler's to set: left here, a declared length would be judged against the
  // parser's default already with the head, and a proxy's big upload refused before its handler runs.
  head.body_limit(boost::none);
  boost::system::error_code ec;
  auto read = [&]() -> asio::awaitable<void> {
    std::tie(ec, std::ignore) = co_await http::async_read_header(c.socket, c.buffer, head, base::useTuple);
  };
  if (!co_await byDeadline(c.socket.get_executor(), deadline, read())) co_return After::close;
  const bool ambiguous = !ec && requestFraming(head.get(), head).kind == BodyFraming::Kind::ambiguous;
  if (net::overCeiling(ec)) {
    co_await refuse(c, http::status::request_header_fields_too_large);
  } else if (malformed(ec) || ambiguous) {
    co_await refuse(c, http::status::bad_request);
  }
  if (ec || ambiguous) co_return After::close;
  c.bodyDue = after(limits.body);
  co_return co_await handler(c, head);
}

// Waits until the client sends or goes away, holding nothing meanwhile; false when it went away, the
// deadline passed or the node drains.
// A client that has been served before stops waiting once the node drains; a new one is still served.
asio::awaitable<bool> awaitRequest(Connection& c, std::optional<Clock::time_point> deadline, bool served) {
  if (c.buffer.size() > 0) co_return !(served && draining());  // pipelined: the next head is already here
  c.buffer.shrink_to_fit();
  std::optional<IdleWait> idle;
  if (served) idle.emplace(c.socket);
  if (served && draining()) co_return false;
  boost::system::error_code ec;
  auto readable = [&]() -> asio::awaitable<void> {
    std::tie(ec) = co_await c.socket.async_wait(tcp::socket::wait_read, base::useTuple);
  };
  co_return co_await byDeadline(c.socket.get_executor(), deadline, readable()) && !ec;
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a || !b) return a ? a : b;
  return std::min(*a, *b);
}

tcp::endpoint unmappedEndpoint(const tcp::endpoint& ep) { return {net::unmapped(ep.address()), ep.port()}; }

}  // namespace

asio::awaitable<void> refuse(Connection& c, http::status status) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  res.prepare_payload();
  co_await http::async_write(c.socket, res, base::useTuple);
}

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<const Handler> handler, Limits limits) {
  const base::ConnectionGauge gauge(socket.get_executor());  // a tunnel that takes over counts itself
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec), remote = socket.remote_endpoint(ec);
  // The head limit is the ceiling on all framing: a head over it still gets its 431.
  Connection c{std::move(socket), net::httpReadBuffer(limits.headBytes), unmappedEndpoint(local),
               unmappedEndpoint(remote), std::nullopt};
  // The first head is due within the head limit of the connection's start; later ones of their first byte.
  std::optional<Clock::time_point> headDue = after(limits.head);
  for (bool first = true;; first = false) {
    if (!co_await awaitRequest(c, first ? earliest(headDue, after(limits.idle)) : after(limits.idle), !first)) break;
    if (!first) headDue = after(limits.head);
    const After next = co_await serveOne(c, *handler, limits, headDue);
    if (next == After::takenOver) co_return;
    if (next == After::close) break;
  }
  if (draining()) co_return co_await closeGently(c.socket);
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace httpserver
