#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <tuple>

#include "limiter/ratelimiter.hpp"

namespace limiter {

// A byte source paced by a limiter: the bytes are read first and handed on only after their tokens are
// granted. Stream is usually a reference to the relay's source socket.
template <class Stream>
struct LimitReader {
  Stream Src;
  std::shared_ptr<RateLimiter> Limiter;

  boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> Read(
      boost::asio::mutable_buffer buffer) {
    auto [ec, n] = co_await Src.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    // Bytes that arrive with end of stream are still delivered, so they are paced too; a broken read is
    // handed on at once.
    if (n > 0 && (!ec || ec == boost::asio::error::eof)) co_await Limiter->acquire(static_cast<std::int64_t>(n));
    co_return std::tuple{ec, n};
  }
};

template <class Stream>
LimitReader(Stream&, std::shared_ptr<RateLimiter>) -> LimitReader<Stream&>;

}  // namespace limiter
