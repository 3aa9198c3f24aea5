/*
 * Writes one request to the target and reads back the head of its answer, over a single
 * connection. The order is send, then receive; response(), decodes() and body() dereference the
 * parser that receive creates, so they need it to have run. Wait scopes surround the target's
 * reads and writes, which lets the watch time them.
 */
#include "httpproxy/outbound/exchange.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "base/error_text.hpp"
#include "base/token.hpp"
#include "httpproxy/bodies/body_writer.hpp"
#include "net/http_buffer.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

namespace {
// Response heads past this are refused, and no other framing may grow past it; the body has no limit
// of ours.
constexpr std::uint32_t headLimit = 256 * 1024;
}  // namespace

Exchange::Exchange(AnyStream stream, bool askedGzip, ExchangeWatch& watch)
    : stream_(std::move(stream)),
      askedGzip_(askedGzip),
      watch_(watch),
      waits_(watch.waits()),
      buffer_(net::httpReadBuffer(headLimit)) {
  // Runs once stream_ is in its final place, since the watch keeps a pointer to its socket; if a
  // verdict has already fallen, attaching closes the connection at once.
  watch_.attach(&stream_.lowest_layer());
}

// Detaches before stream_ is destroyed, or a later verdict would close a socket that no longer
// exists.
Exchange::~Exchange() { watch_.attach(nullptr); }

boost::asio::awaitable<std::string> Exchange::send(http::request_header<> head, bool chunked, BodySource& client,
                                                   usage::Meter& meter) {
  http::request<http::empty_body> message(std::move(head));
  http::request_serializer<http::empty_body> serializer(message);
  {
    const auto waiting = waits_.begin();
    auto [ec, n] = co_await http::async_write_header(stream_, serializer, base::useTuple);
    meter.up(n);
    if (ec) co_return base::errorText(ec);
  }

  BodyWriter<AnyStream> writer(stream_, chunked);
  const BodyBuffer buffer(client.length());
  for (;;) {
    const Piece p = co_await client.read(buffer.all());
    {
      const auto waiting = waits_.begin();
      if (auto ec = co_await writer.write(buffer.all().first(p.size)); ec) co_return base::errorText(ec);
      meter.up(p.size);
    }
    // Looked at after the write, so bytes that came with a failed read still go to the target.
    if (!p.error.empty()) co_return "reading the request body: " + p.error;
    if (p.size == 0) break;
  }
  const auto waiting = waits_.begin();
  if (auto ec = co_await writer.finish(); ec) co_return base::errorText(ec);
  co_return std::string();
}

boost::asio::awaitable<std::string> Exchange::receive(bool headRequest) {
  for (;;) {
    // A Beast parser takes one message, so the head after an interim answer needs a fresh one;
    // buffer_ is kept, as the read that brought a 103 may already hold the start of the 200.
    parser_.emplace();
    parser_->header_limit(headLimit);
    parser_->body_limit(boost::none);
    parser_->skip(headRequest);  // the answer to HEAD announces a body it does not carry
    // Read by read, so that each wait on the target is timed on its own.
    while (!parser_->is_header_done()) {
      const auto waiting = waits_.begin();
      if (auto [ec, n] = co_await http::async_read_some(stream_, buffer_, *parser_, base::useTuple); ec) {
        overran_ = net::overCeiling(ec);
        co_return base::errorText(ec);
      }
    }
    const unsigned code = parser_->get().result_int();
    if (code >= 200 || code == 101) co_return std::string();
  }
}

bool Exchange::decodes() const {
  // Compares the whole value, ignoring case: "GZIP" matches, "gzip, br" does not.
  return askedGzip_ && boost::beast::iequals(parser_->get()[http::field::content_encoding], "gzip");
}

}  // namespace httpproxy
