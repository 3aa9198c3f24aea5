#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdio>
#include <span>

#include "base/token.hpp"

namespace httpproxy {

// Writes a body to a stream as it is, or in HTTP/1.1 chunks when its length is not known.
template <class Stream>
class BodyWriter {
 public:
  BodyWriter(Stream& stream, bool chunked) : stream_(stream), chunked_(chunked) {}

  // Writes bytes (nothing for none: an empty chunk would end the body).
  boost::asio::awaitable<boost::system::error_code> write(std::span<const char> bytes) {
    if (bytes.empty()) co_return boost::system::error_code{};
    if (!chunked_) co_return co_await send(boost::asio::const_buffer(bytes.data(), bytes.size()));
    char size[20];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    co_return co_await send(std::array<boost::asio::const_buffer, 3>{
        boost::asio::const_buffer(size, std::size_t(n)), boost::asio::const_buffer(bytes.data(), bytes.size()),
        boost::asio::const_buffer("\r\n", 2)});
  }

  // Ends a chunked body; a body sent as it is ends by its length or by closing.
  boost::asio::awaitable<boost::system::error_code> finish() {
    if (!chunked_) co_return boost::system::error_code{};
    co_return co_await send(boost::asio::const_buffer("0\r\n\r\n", 5));
  }

 private:
  template <class Buffers>
  boost::asio::awaitable<boost::system::error_code> send(const Buffers& buffers) {
    auto [ec, n] = co_await boost::asio::async_write(stream_, buffers, base::useTuple);
    co_return ec;
  }

  Stream& stream_;
  bool chunked_;
};

}  // namespace httpproxy
