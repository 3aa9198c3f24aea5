#include "httpserver/server.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/token.hpp"
#include "httpserver/client.hpp"
#include "httpserver/request_framing.hpp"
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

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a || !b) return a ? a : b;
  return std::min(*a, *b);
}

}  // namespace

asio::awaitable<void> refuse(Connection& c, http::status status) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  res.prepare_payload();
  co_await http::async_write(c.socket, res, base::useTuple);
}

asio::awaitable<void> serveRequests(ClientPtr c, bool served) {
  for (;; served = true) {
    if (served) c->headDue = after(c->limits.head);
    const After next = co_await serveOne(c->conn, *c->handler, c->limits, c->headDue);
    if (next == After::takenOver) co_return;
    if (next == After::close) break;
    // Bytes read beyond this request are the next one's (pipelined): only an empty buffer goes.
    if (c->conn.buffer.size() == 0) {
      c->conn.buffer.shrink_to_fit();
      const auto idleDue = after(c->limits.idle);  // before c is moved: arguments have no order
      awaitRequest(std::move(c), idleDue, true);
      co_return;
    }
    if (draining()) break;  // a client served before goes at a drain, its next request unanswered
  }
  finish(std::move(c));
}

void serve(tcp::socket socket, std::shared_ptr<const Handler> handler, Limits limits, std::shared_ptr<void> keep) {
  auto c = std::make_unique<Client>(std::move(socket), std::move(handler), limits, std::move(keep));
  // The first head is due within the head limit of the connection's start; later ones of their first byte.
  c->headDue = after(limits.head);
  const auto firstDue = earliest(c->headDue, after(limits.idle));
  awaitRequest(std::move(c), firstDue, false);
}

}  // namespace httpserver
