/*
 * Streams a client's request body out of the connection and afterwards decides whether that
 * connection can carry another request. The head's parser is moved in and goes on reading through
 * the connection's own buffer, which may already hold body bytes. read() and settle() share
 * continued_, so both know whether the client was told to go on.
 */
#include "httpproxy/bodies/request_body.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include <array>

#include "base/error_text.hpp"
#include "base/token.hpp"
#include "httpproxy/bodies/parsed_body.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

namespace {
// What may still be read and dropped to keep a connection whose request body went unused.
constexpr std::size_t drainLimit = 256 * 1024;
}  // namespace

RequestBody::RequestBody(httpserver::Connection& conn, httpserver::HeadParser& head)
    : conn_(conn), parser_(std::move(head)) {
  parser_.body_limit(boost::none);  // bodies stream through; their size is the client's business
}

bool RequestBody::waitsForContinue() const {
  const auto& h = parser_.get();
  return h.version() >= 11 && boost::beast::iequals(h[http::field::expect], "100-continue");
}

std::optional<std::uint64_t> RequestBody::length() const {
  const httpserver::BodyFraming f = framing();
  if (f.kind == httpserver::BodyFraming::Kind::none) return 0;
  if (f.kind == httpserver::BodyFraming::Kind::length) return f.length;
  return std::nullopt;
}

boost::asio::awaitable<Piece> RequestBody::read(std::span<char> out) {
  if (!parser_.is_done() && !continued_ && waitsForContinue()) {
    // Set before the write, so the interim response is tried at most once, even when that write
    // fails.
    continued_ = true;
    static constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
    if (auto [ec, n] = co_await boost::asio::async_write(conn_.socket, boost::asio::buffer(go), base::useTuple); ec)
      co_return Piece{0, base::errorText(ec)};
  }
  co_return co_await readParsedBody(conn_.socket, conn_.buffer, parser_, out, overran_, [] { return 0; });
}

boost::asio::awaitable<httpserver::After> RequestBody::settle(bool keepAlive) {
  using httpserver::After;
  // Draining here would go through read(), which would send the 100 response and invite a body
  // that nobody wants.
  if (!keepAlive || (!parser_.is_done() && waitsForContinue() && !continued_)) co_return After::close;
  std::array<char, 4096> scratch;
  for (std::size_t dropped = 0; !parser_.is_done(); ) {
    const Piece p = co_await read(scratch);
    dropped += p.size;
    // Checked after each piece: exactly 262144 dropped bytes still pass, and at most 4096 more are
    // read before closing.
    if (!p.error.empty() || dropped > drainLimit) co_return After::close;
  }
  co_return After::keepAlive;
}

}  // namespace httpproxy
