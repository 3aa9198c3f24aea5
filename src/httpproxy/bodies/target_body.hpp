#pragma once
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>

#include "httpproxy/bodies/body_source.hpp"
#include "httpproxy/bodies/gzip_decoder.hpp"
#include "httpproxy/outbound/any_stream.hpp"
#include "httpproxy/outbound/target_waits.hpp"

namespace httpproxy {

using ResponseParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

// A target's response body as its parser delivers it, piece by piece as it arrives, decoded on the
// way when it is gzip-coded and we asked for gzip. Each read is marked in waits.
class TargetBody final : public BodySource {
 public:
  TargetBody(AnyStream& stream, boost::beast::flat_buffer& buffer, ResponseParser& parser, bool gzip,
             TargetWaits& waits);
  boost::asio::awaitable<Piece> read(std::span<char> out) override;
  // Its declared length, unless it is decoded on the way.
  std::optional<std::uint64_t> length() const override;
  // Closes the connection: it never serves another request.
  std::string close() override;
  bool overran() const override { return overran_; }

 private:
  boost::asio::awaitable<Piece> readRaw(std::span<char> out);
  boost::asio::awaitable<Piece> readDecoded(std::span<char> out);

  AnyStream& stream_;
  boost::beast::flat_buffer& buffer_;
  ResponseParser& parser_;
  TargetWaits& waits_;
  std::optional<GzipDecoder> gzip_;
  std::unique_ptr<PieceBuffer> coded_;  // only while decoding
  bool outFull_ = false;  // the decoder filled the last output and may hold more
  bool overran_ = false;
};

}  // namespace httpproxy
