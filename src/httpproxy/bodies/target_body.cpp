#include "httpproxy/bodies/target_body.hpp"

#include "base/error_text.hpp"
#include "httpproxy/bodies/parsed_body.hpp"

namespace httpproxy {

TargetBody::TargetBody(AnyStream& stream, boost::beast::flat_buffer& buffer, ResponseParser& parser, bool gzip,
                       TargetWaits& waits)
    : stream_(stream), buffer_(buffer), parser_(parser), waits_(waits) {
  if (gzip) {
    gzip_.emplace();
    coded_ = std::make_unique_for_overwrite<PieceBuffer>();
  }
}

boost::asio::awaitable<Piece> TargetBody::read(std::span<char> out) {
  return gzip_ ? readDecoded(out) : readRaw(out);
}

std::optional<std::uint64_t> TargetBody::length() const {
  const auto declared = parser_.content_length();
  if (gzip_ || !declared) return std::nullopt;
  return *declared;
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
  co_return co_await readParsedBody(stream_, buffer_, parser_, out, overran_, [this] { return waits_.begin(); });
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
