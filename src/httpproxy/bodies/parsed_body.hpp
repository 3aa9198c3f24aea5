#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <span>

#include "base/error_text.hpp"
#include "base/token.hpp"
#include "httpproxy/bodies/body_source.hpp"
#include "net/http_buffer.hpp"

namespace httpproxy {

// The next body bytes a buffer_body parser delivers into out, read from stream through buffer; none once
// the body has ended. A read may parse only framing (a chunk's size line) and deliver no body byte, so it
// reads on until bytes come. overran tells whether the last read failed on framing past its ceiling;
// mark() is called before each read and what it returns is held across it.
template <class Stream, class Parser, class Mark>
boost::asio::awaitable<Piece> readParsedBody(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
                                             std::span<char> out, bool& overran, Mark mark) {
  namespace http = boost::beast::http;
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = out.data();
    body.size = out.size();
    [[maybe_unused]] const auto marked = mark();
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, base::useTuple);
    const std::size_t got = out.size() - body.size;
    overran = net::overCeiling(ec);
    if (ec && ec != http::error::need_buffer) co_return Piece{got, base::errorText(ec)};
    if (got > 0) co_return Piece{got, {}};
  }
  co_return Piece{};
}

}  // namespace httpproxy
