#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>

#include "base/gauges.hpp"
#include "relay/direction.hpp"
#include "usage/meter.hpp"

namespace relay {

// Whatever must hold exactly while a relay is live (counts, a registry entry): the relay destroys it,
// on its own worker, the moment it ends.
class RelayGuard {
 public:
  virtual ~RelayGuard() = default;
};

enum class Side { upload, download };  // client to target, target to client

// What a relay does besides copying.
struct RelayPolicy {
  std::shared_ptr<limiter::RateLimiter> uploadPacer;    // none: unpaced
  std::shared_ptr<limiter::RateLimiter> downloadPacer;  // none: unpaced
  // End of stream always half-closes: the direction's destination stops sending and its source stops
  // receiving, while the other direction goes on. An error does the same, or closes both at once.
  bool errorClosesBoth = false;
  void (*onDirectionEnd)(Side, const boost::system::error_code&) = nullptr;  // may be empty
  std::unique_ptr<usage::Meter> meter;  // counts the bytes written each way; none: uncounted
};

// Two sockets copied both ways. Built and owned as a unique_ptr until start(); from then on it owns
// itself and is deleted, on its own worker, once both directions have ended and no wait is left. Its
// directions point into it, so it is never copied or moved.
class Relay {
 public:
  static std::unique_ptr<Relay> make(tcp::socket client, tcp::socket target, RelayPolicy policy);
  static void start(std::unique_ptr<Relay> relay);

  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay();

  std::uint64_t id() const { return id_; }
  boost::asio::any_io_executor executor() { return client_.get_executor(); }
  void hold(std::unique_ptr<RelayGuard> guard) { guard_ = std::move(guard); }

  // Ends both directions at once, waits for tokens included. Call on the relay's executor.
  void close();

 private:
  friend class Direction;
  Relay(tcp::socket client, tcp::socket target, RelayPolicy policy);

  void directionEnded(Direction& d, const boost::system::error_code& ec);
  // While a direction waits for tokens or for room at its destination, no read notices a peer that
  // resets; these waits do.
  void watchForErrors();
  void watchForError(tcp::socket& s, bool& watching);
  void deleteWhenIdle();

  const std::uint64_t id_;
  tcp::socket client_;
  tcp::socket target_;
  base::ConnectionGauge gauge_{client_.get_executor()};  // the client connection, on this worker
  bool errorClosesBoth_;
  void (*onDirectionEnd_)(Side, const boost::system::error_code&);
  std::unique_ptr<usage::Meter> meter_;
  Direction upload_;
  Direction download_;
  std::unique_ptr<RelayGuard> guard_;
  int liveDirections_ = 2;
  bool watchingClient_ = false;
  bool watchingTarget_ = false;
};

}  // namespace relay
