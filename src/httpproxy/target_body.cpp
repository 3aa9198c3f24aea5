#include "httpproxy/target_body.hpp"

#include <boost/beast/http/read.hpp>

#include "base/error_text.hpp"
#include "base/token.hpp"
#include "net/http_buffer.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

TargetBody::TargetBody(AnyStream& stream, boost::beast::flat_buffer& buffer, ResponseParser& parser, bool gzip,
                       TargetWaits& waits)
    : stream_(stream), buffer_(buffer), parser_(parser), waits_(waits) {
  if (gzip) {
    gzip_.emplace();
    coded_ = std::make_unique_for_overwrite<std::array<char, 16 * 1024>>();
  }
}

boost::asio::awaitable<Piece> TargetBody::read(std::span<char> out) {
  return gzip_ ? readDecoded(out) : readRaw(out);
}

std::string TargetBody::close() {
  boost::system::error_code ec;
  stream_.lowest_layer().close(ec);
  return ec ? base::errorText(ec) : std::string();
}

boost::asio::awaitable<Piece> TargetBody::readRaw(std::span<char> out) {
  // The parser reads as much as the buffer has room for, 512 bytes when its room is what the head
  // left: room for a whole piece saves dozens of reads and writes per piece.
  buffer_.reserve(out.size());
  // A read may parse only framing (a chunk's size line) and deliver no body byte: read on.
  while (!parser_.is_done()) {
    auto& body = parser_.get().body();
    body.data = out.data();
    body.size = out.size();
    const auto waiting = waits_.begin();
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, base::useTuple);
    const std::size_t got = out.size() - body.size;
    overran_ = net::overCeiling(ec);
    if (ec && ec != http::error::need_buffer) co_return Piece{got, base::errorText(ec)};
    if (got > 0) co_return Piece{got, {}};
  }
  co_return Piece{};
}

boost::asio::awaitable<Piece> TargetBody::readDecoded(std::span<char> out) {
  for (;;) {
    if (gzip_->pending() > 0 || outFull_) {
      const auto step = gzip_->decode(out);
      outFull_ = step.produced == out.size();
      if (!step.error.empty() || step.produced > 0) co_return Piece{step.produced, step.error};
    }
    const Piece coded = co_await readRaw(*coded_);
    if (!coded.error.empty()) co_return Piece{0, coded.error};
    if (coded.size == 0) co_return Piece{0, gzip_->finish()};
    gzip_->feed(std::span(coded_->data(), coded.size));
  }
}

}  // namespace httpproxy
