#pragma once
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

#include "runtime/gauges.hpp"
#include "runtime/pipe_pool.hpp"

namespace limiter {
class RateLimiter;
}

namespace socks5 {

using tcp = boost::asio::ip::tcp;

// The copying half of an answered CONNECT. It owns both connections and is not a coroutine: an idle
// relay is two sockets, one readiness wait per direction and this object, a few hundred bytes, where
// suspended coroutine frames would cost several kilobytes. Bytes move socket -> pipe -> socket
// (splice) without entering user space; a paced direction takes at most 32768 bytes a time and passes
// them on only once its limiter has granted them. Whichever direction ends first closes both
// connections (there is no half-close); the upload direction's end undoes the relay's counts.
class Relay {
 public:
  // Takes the connections over; call start() once the relay is counted and registered.
  static Relay* adopt(tcp::socket client, tcp::socket target, std::string user);
  tcp::socket& client() { return client_; }
  // Looks up each direction's limiter once and starts both copies. The relay deletes itself after
  // both have ended.
  void start();

 private:
  struct Direction {
    tcp::socket* from;
    tcp::socket* to;
    bool upload;
    std::shared_ptr<limiter::RateLimiter> pace;
    runtime::Pipe pipe;
  };

  Relay(tcp::socket client, tcp::socket target, std::string user);
  void awaitReadable(Direction& d);
  void pump(Direction& d);
  bool drain(Direction& d);
  void waitForTokens(Direction& d, std::size_t n);
  void finish(Direction& d);

  tcp::socket client_;
  tcp::socket target_;
  runtime::ConnectionGauge gauge_{client_.get_executor()};
  std::string user_;
  Direction up_;
  Direction down_;
  int live_ = 2;
};

}  // namespace socks5
