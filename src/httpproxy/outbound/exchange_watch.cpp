#include "httpproxy/outbound/exchange_watch.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>

#include "base/test_seams.hpp"

namespace httpproxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = TargetWaits::Clock;

namespace {

constexpr std::string_view clientLeft = "the client went away";

std::chrono::seconds limit() {
  static const std::chrono::seconds limit =
      base::shortenedForTests(base::TestSeam::targetWaitSeconds, std::chrono::minutes(15));
  return limit;
}

enum class Peeked { bytes, endOfStream, failed, nothing };

// What waits to be read, without taking it: the client's next request stays where the server finds it.
Peeked peek(tcp::socket& s) {
  char byte;
  const ssize_t n = ::recv(s.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Peeked::bytes;
  if (n == 0) return Peeked::endOfStream;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Peeked::nothing : Peeked::failed;
}

// A reset connection: POLLERR while its error is unread, POLLHUP for good.
bool hungUp(tcp::socket& s) {
  pollfd p{s.native_handle(), 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

struct ExchangeWatch::State : std::enable_shared_from_this<State> {
  explicit State(tcp::socket& c) : client(c), timer(c.get_executor()) {}

  // Sleeps until the wait under way would be too long, or a whole limit when none is.
  void arm() {
    const auto now = Clock::now();
    const auto since = waits.since();
    auto due = (since ? *since : now) + limit();
    if (due <= now) due = now + limit();  // a wait the verdict could not end is given another limit
    timer.expires_at(due);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->stopped) return;
      if (const auto since = self->waits.since(); since && Clock::now() - *since >= limit())
        self->end("timeout waiting for the target (" + std::to_string(limit().count()) + " s)");
      self->arm();
    });
  }

  void waitForClient(tcp::socket::wait_type what) {
    clientWaiting = true;
    auto woken = [self = shared_from_this(), what](const boost::system::error_code& ec) {
      self->clientWaiting = false;
      if (ec || self->stopped) return;
      if (what == tcp::socket::wait_error) {
        if (hungUp(self->client)) self->end(std::string(clientLeft));
        return;  // woken without an error (urgent data): waking again would spin, so no more watching
      }
      switch (peek(self->client)) {
        case Peeked::failed:
          return self->end(std::string(clientLeft));
        case Peeked::endOfStream:
          if (self->how == ClientWatch::endOfStream) return self->end(std::string(clientLeft));
          break;  // a half-close while the body goes out
        case Peeked::nothing:
          return self->waitForClient(what);
        case Peeked::bytes:
          break;
      }
      // A pipelined request or a half-close keeps the socket readable: from here on only a reset can tell.
      self->waitForClient(tcp::socket::wait_error);
    };
    client.async_wait(what, asio::bind_cancellation_slot(clientWait.slot(), std::move(woken)));
  }

  void end(std::string why) {
    if (!verdict) verdict = std::move(why);
    if (opening) cut.emit(asio::cancellation_type::terminal);
    boost::system::error_code ignored;
    if (target) target->close(ignored);
  }

  void stop() {
    stopped = true;
    target = nullptr;
    timer.cancel();
    clientWait.emit(asio::cancellation_type::terminal);
  }

  tcp::socket& client;
  asio::steady_timer timer;
  TargetWaits waits;
  tcp::socket* target = nullptr;
  asio::cancellation_signal cut;         // the opening's wait
  bool opening = false;
  asio::cancellation_signal clientWait;  // ours on the client's connection
  ClientWatch how = ClientWatch::endOfStream;
  bool clientWaiting = false;
  bool stopped = false;
  std::optional<std::string> verdict;
};

ExchangeWatch::ExchangeWatch(tcp::socket& client) : state_(std::make_shared<State>(client)) { state_->arm(); }

ExchangeWatch::~ExchangeWatch() { state_->stop(); }

TargetWaits& ExchangeWatch::waits() { return state_->waits; }

asio::cancellation_slot ExchangeWatch::openingStarts() {
  state_->opening = true;
  return state_->cut.slot();
}

void ExchangeWatch::openingEnded() { state_->opening = false; }

void ExchangeWatch::attach(tcp::socket* target) {
  state_->target = target;
  if (target && state_->verdict) state_->end(*state_->verdict);
}

void ExchangeWatch::watchClient(ClientWatch how) {
  state_->how = how;
  // A wait under way reads the new rule when it wakes.
  if (!state_->clientWaiting)
    state_->waitForClient(how == ClientWatch::endOfStream ? tcp::socket::wait_read : tcp::socket::wait_error);
}

std::optional<std::string> ExchangeWatch::verdict() const { return state_->verdict; }

}  // namespace httpproxy
