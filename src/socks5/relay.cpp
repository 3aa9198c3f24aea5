#include "socks5/relay.hpp"

#include <boost/asio.hpp>
#include <fcntl.h>

#include <cerrno>

#include "account/usermanager.hpp"
#include "limiter/ratelimiter.hpp"
#include "limiter/registry.hpp"
#include "runtime/stats.hpp"
#include "socks5/conn_manager.hpp"

namespace socks5 {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kPacedRead = 32768;
constexpr std::size_t kFreeRead = 64 * 1024;  // one default pipe's worth
constexpr int kChunksBeforeYield = 16;        // then other connections on this worker get a turn
constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
}  // namespace

Relay* Relay::adopt(tcp::socket client, tcp::socket target, std::string user) {
  return new Relay(std::move(client), std::move(target), std::move(user));
}

Relay::Relay(tcp::socket client, tcp::socket target, std::string user)
    : client_(std::move(client)),
      target_(std::move(target)),
      user_(std::move(user)),
      up_{&client_, &target_, true, nullptr, {}},
      down_{&target_, &client_, false, nullptr, {}} {
  boost::system::error_code ignored;
  client_.native_non_blocking(true, ignored);
  target_.native_non_blocking(true, ignored);
}

void Relay::start() {
  down_.pace = limiter::limiters().find(user_ + "-down");
  up_.pace = limiter::limiters().find(user_ + "-up");
  awaitReadable(down_);
  awaitReadable(up_);
}

// The idle state: nothing held but a readiness wait.
void Relay::awaitReadable(Direction& d) {
  d.from->async_wait(tcp::socket::wait_read, [this, &d](const boost::system::error_code& ec) {
    if (ec) return finish(d);
    pump(d);
  });
}

// Moves whatever the source has, chunk by chunk, until it has no more, the destination is full, the
// limiter makes it wait, or the stream ends.
void Relay::pump(Direction& d) {
  const std::size_t chunk = d.pace ? kPacedRead : kFreeRead;
  for (int i = 0; i < kChunksBeforeYield; ++i) {
    if (d.pipe.held > 0 && !drain(d)) return;
    if (!d.pipe && !(d.pipe = runtime::takePipe())) return finish(d);
    const ssize_t n = ::splice(d.from->native_handle(), nullptr, d.pipe.w, nullptr, chunk, kSpliceFlags);
    if (n == 0) return finish(d);  // end of stream
    if (n < 0) {
      if (errno != EAGAIN) return finish(d);
      runtime::givePipe(d.pipe);
      return awaitReadable(d);
    }
    d.pipe.held = static_cast<std::size_t>(n);
    // The common case, tokens at hand, is settled here; only a real wait queues on the limiter.
    if (d.pace && d.pace->tryAcquire(n) < 0) return waitForTokens(d, static_cast<std::size_t>(n));
  }
  asio::post(client_.get_executor(), [this, &d] { pump(d); });
}

// Empties the pipe into the destination; false when it had to wait or the destination failed (the
// continuation is then already arranged).
bool Relay::drain(Direction& d) {
  while (d.pipe.held > 0) {
    const ssize_t m = ::splice(d.pipe.r, nullptr, d.to->native_handle(), nullptr, d.pipe.held, kSpliceFlags);
    if (m > 0) {
      d.pipe.held -= static_cast<std::size_t>(m);
    } else if (m < 0 && errno == EAGAIN) {
      d.to->async_wait(tcp::socket::wait_write, [this, &d](const boost::system::error_code& ec) {
        if (ec) return finish(d);
        pump(d);
      });
      return false;
    } else {
      finish(d);
      return false;
    }
  }
  return true;
}

// Reads of every relay sharing the limiter queue on it in turn, however long the wait.
void Relay::waitForTokens(Direction& d, std::size_t n) {
  asio::co_spawn(
      client_.get_executor(),
      [this, &d, n]() -> asio::awaitable<void> {
        co_await d.pace->acquire(static_cast<std::int64_t>(n));
        pump(d);
      },
      asio::detached);
}

void Relay::finish(Direction& d) {
  runtime::givePipe(d.pipe);
  if (d.upload) {
    runtime::stats().connCount.fetch_sub(1);
    account::accounts().currOnlineAdd(user_, -1);
    connections().del(client_);
  }
  boost::system::error_code ignored;
  target_.close(ignored);
  client_.close(ignored);
  if (--live_ == 0) delete this;
}

}  // namespace socks5
