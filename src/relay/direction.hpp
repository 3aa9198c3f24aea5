#pragma once
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

#include "relay/carrier.hpp"

namespace limiter {
class RateLimiter;
}
namespace usage {
class Meter;
}

namespace relay {

using tcp = boost::asio::ip::tcp;

class Relay;
enum class Side;

// One way of a relay: bytes from one socket to the other, as they arrive, until end of stream or an
// error. It is not a coroutine: idle, it is one readiness wait and no buffer. A paced direction reads at
// most 32768 bytes at a time and passes them on only once its limiter has granted them; the common case,
// tokens at hand, is settled inline, and only a real wait queues on the limiter.
class Direction {
 public:
  Direction(Relay& relay, tcp::socket& from, tcp::socket& to, std::shared_ptr<limiter::RateLimiter> pacer,
            usage::Meter* meter, Side side);
  Direction(const Direction&) = delete;
  Direction& operator=(const Direction&) = delete;

  tcp::socket& from() { return from_; }
  tcp::socket& to() { return to_; }
  bool paced() const { return pacer_ != nullptr; }

  // Starts with the readiness wait: arming it costs the same call as the read it would otherwise find
  // empty (a relay starts before its peers send, as a rule), and it still sees bytes already there.
  void start() { awaitReadable(); }
  // Ends a wait for tokens at once; the sockets are closed by the relay.
  void cancelWait();

 private:
  void awaitReadable();
  void awaitWritable();
  void pump();
  bool drain();
  void waitForTokens(std::size_t n);
  void end(const boost::system::error_code& ec);

  Relay& relay_;
  tcp::socket& from_;
  tcp::socket& to_;
  std::shared_ptr<limiter::RateLimiter> pacer_;  // none: unpaced
  usage::Meter* meter_;                          // none: uncounted
  const bool upload_;
  Carrier carrier_;
  boost::asio::cancellation_signal tokenWait_;
  bool waitingForTokens_ = false;
};

}  // namespace relay
