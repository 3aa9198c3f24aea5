/*
 * Copies one direction of a TCP connection pair until the stream ends or an operation fails.
 * copyStream picks one of two loops: splicing through a kernel pipe, or reading into a user-space
 * buffer. Both wait for readability before they lease a pipe or buffer, so an idle direction holds
 * neither. Neither closes a socket, which is left to the caller.
 */
#include "socks5/copy.hpp"

#include <boost/asio.hpp>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "limiter/limitreader.hpp"
#include "limiter/ratelimiter.hpp"
#include "runtime/buffer_pool.hpp"
#include "runtime/pipe_pool.hpp"

namespace socks5 {

namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPacedRead = 32768;
constexpr std::size_t kFreeRead = 64 * 1024;
// SPLICE_F_NONBLOCK covers only the pipe's side of a splice; the sockets need their own
// non-blocking mode, set in spliceCopy.
constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

// Drains everything held in the pipe into the destination, waiting whenever it is full.
asio::awaitable<bool> drain(runtime::Pipe& pipe, tcp::socket& to) {
  while (pipe.held > 0) {
    const ssize_t m = ::splice(pipe.r, nullptr, to.native_handle(), nullptr, pipe.held, kSpliceFlags);
    if (m > 0) {
      // The socket may take less than it is offered: with 65536 held and 20000 moved, 45536 stay
      // held for the next round.
      pipe.held -= static_cast<std::size_t>(m);
      continue;
    }
    if (m < 0 && errno == EAGAIN) {
      auto [ec] = co_await to.async_wait(tcp::socket::wait_write, kTuple);
      if (ec) co_return false;
      continue;
    }
    co_return false;
  }
  co_return true;
}

// Zero-copy: the bytes go socket -> pipe -> socket inside the kernel. An idle direction waits for
// readability holding nothing; the pipe is leased only while a chunk is in flight.
asio::awaitable<void> spliceCopy(tcp::socket& from, tcp::socket& to, std::shared_ptr<limiter::RateLimiter> pace) {
  boost::system::error_code ignored;
  // Without this a splice could block the whole thread, along with the other coroutines that run
  // on it.
  from.native_non_blocking(true, ignored);
  to.native_non_blocking(true, ignored);
  const std::size_t chunk = pace ? kPacedRead : kFreeRead;
  for (;;) {
    auto [ec] = co_await from.async_wait(tcp::socket::wait_read, kTuple);
    if (ec) co_return;
    // Scoped to one pass of the loop, so the lease also ends on the continue below, before the
    // next wait.
    runtime::PipeLease pipe;
    if (!pipe) co_return;
    const ssize_t n = ::splice(from.native_handle(), nullptr, pipe->w, nullptr, chunk, kSpliceFlags);
    if (n == 0) co_return;  // end of stream
    if (n < 0) {
      // Readiness was reported but there was nothing to take, so wait again.
      if (errno == EAGAIN) continue;
      co_return;
    }
    pipe->held = static_cast<std::size_t>(n);
    // Charges the bytes actually read, not the chunk size: a 500-byte read costs 500. The pipe
    // stays leased during the wait because it holds those bytes.
    if (pace) co_await pace->acquire(n);
    if (!co_await drain(*pipe, to)) co_return;
  }
}

asio::awaitable<void> bufferedCopy(tcp::socket& from, tcp::socket& to, std::shared_ptr<limiter::RateLimiter> pace) {
  const std::size_t chunk = pace ? kPacedRead : kFreeRead;
  for (;;) {
    auto [ec] = co_await from.async_wait(tcp::socket::wait_read, kTuple);
    if (ec) co_return;
    runtime::BufferLease buf;
    std::size_t n = 0;
    if (pace) {
      limiter::LimitReader reader(from, pace);
      std::tie(ec, n) = co_await reader.Read(asio::buffer(buf.data(), chunk));
    } else {
      std::tie(ec, n) = co_await from.async_read_some(asio::buffer(buf.data(), chunk), kTuple);
    }
    // Bytes delivered together with an error are still written before the copy ends.
    if (n > 0) {
      auto [werr, w] = co_await asio::async_write(to, asio::buffer(buf.data(), n), kTuple);
      if (werr) co_return;
    }
    if (ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> copyStream(tcp::socket& from, tcp::socket& to, std::shared_ptr<limiter::RateLimiter> pace) {
  // Read once, at the first call; changing the variable later has no effect.
  static const bool buffered = std::getenv("RELAYNODE_COPY_BUFFERED") != nullptr;  // measuring only
  if (buffered) co_await bufferedCopy(from, to, std::move(pace));
  else co_await spliceCopy(from, to, std::move(pace));
}

}  // namespace socks5
