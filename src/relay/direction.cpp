#include "relay/direction.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>

#include "limiter/ratelimiter.hpp"
#include "relay/relay.hpp"

namespace relay {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kPacedRead = 32768;
// Room for four paced reads: a read made of many small segments still ends before the pipe's slots
// run out, so a short read means the socket had no more.
constexpr std::size_t kPacedPipe = 4 * kPacedRead;
// Unpaced, one call moves up to a full 1 MiB pipe: fewer calls per byte.
constexpr std::size_t kFreeRead = 1 << 20;
constexpr int kChunksBeforeYield = 16;  // then other connections on this worker get a turn

boost::system::error_code lastError() { return {errno, boost::system::system_category()}; }
}  // namespace

Direction::Direction(Relay& relay, tcp::socket& from, tcp::socket& to, std::shared_ptr<limiter::RateLimiter> pacer,
                     usage::Meter* meter, Side side)
    : relay_(relay), from_(from), to_(to), pacer_(std::move(pacer)), meter_(meter), upload_(side == Side::upload) {}

void Direction::cancelWait() {
  if (waitingForTokens_) tokenWait_.emit(asio::cancellation_type::terminal);
}

// The idle state: nothing held but a readiness wait.
void Direction::awaitReadable() {
  from_.async_wait(tcp::socket::wait_read, [this](const boost::system::error_code& ec) {
    if (ec) return end(ec);
    pump();
  });
}

// While the destination is full nothing reads the source, so a source that resets or times out would go
// unnoticed for as long as the destination takes no more; the relay watches both peers meanwhile.
void Direction::awaitWritable() {
  to_.async_wait(tcp::socket::wait_write, [this](const boost::system::error_code& ec) {
    if (ec) return end(ec);
    pump();
  });
  relay_.watchForErrors();
}

// Moves whatever the source has, chunk by chunk, until it has no more, the destination is full, the
// limiter makes it wait, or the stream ends. A short read ends the round without another read that would
// only fail: the readiness wait re-arms and so still sees bytes that came meanwhile.
void Direction::pump() {
  const std::size_t chunk = pacer_ ? kPacedRead : kFreeRead;
  for (int i = 0; i < kChunksBeforeYield; ++i) {
    if (carrier_.held() > 0 && !drain()) return;
    if (carrier_.drainedSource()) {
      carrier_.release();
      return awaitReadable();
    }
    if (!carrier_.holding()) carrier_.take(pacer_ ? kPacedPipe : kFreeRead);
    const ssize_t n = carrier_.fill(from_.native_handle(), chunk);
    if (n == 0) return end(asio::error::eof);
    if (n < 0) {
      if (errno != EAGAIN) return end(lastError());
      carrier_.release();
      return awaitReadable();
    }
    if (pacer_ && pacer_->tryAcquire(n) < 0) return waitForTokens(static_cast<std::size_t>(n));
  }
  asio::post(from_.get_executor(), [this] { pump(); });
}

// Empties the carrier into the destination; false when it had to wait or the destination failed (the
// continuation is then already arranged).
bool Direction::drain() {
  while (carrier_.held() > 0) {
    const ssize_t n = carrier_.flush(to_.native_handle());
    if (n > 0) {
      if (meter_) upload_ ? meter_->up(n) : meter_->down(n);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      awaitWritable();
    } else {
      end(n < 0 ? lastError() : asio::error::broken_pipe);
    }
    return false;
  }
  return true;
}

// Reads of every relay sharing the limiter queue on it in turn, however long the wait; the relay watches
// both peers meanwhile, so one that goes away ends the relay without waiting for the grant.
void Direction::waitForTokens(std::size_t n) {
  waitingForTokens_ = true;
  pacer_->acquire(static_cast<std::int64_t>(n),
                  asio::bind_cancellation_slot(
                      tokenWait_.slot(), asio::bind_executor(from_.get_executor(),
                                                             [this](boost::system::error_code ec, std::int64_t) {
                                                               waitingForTokens_ = false;
                                                               if (ec) return end(ec);
                                                               pump();
                                                             })));
  relay_.watchForErrors();
}

void Direction::end(const boost::system::error_code& ec) {
  carrier_.release();
  relay_.directionEnded(*this, ec);
}

}  // namespace relay
