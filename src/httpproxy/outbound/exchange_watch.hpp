#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "httpproxy/outbound/target_waits.hpp"

namespace httpproxy {

// What tells, from a point of a plain request on, that its client has gone.
enum class ClientWatch {
  endOfStream,  // waiting for the target's head: a client that resets or closes has gone (none half-closes here)
  reset,        // relaying the body: only a reset, a client may have shut its sending side
};

// Ends a plain request's exchange that can no longer come to anything: its client went away, or one
// wait on the target (opening it, a read, a write) lasted the limit (15 minutes, the read timeout of
// established caching proxies). The verdict closes the target's connection, so the wait under way fails
// and any later one at once. One timer for the exchange, which sleeps the limit out unless the target
// keeps the node waiting that long, and a wait on the client's connection: nothing is re-armed per read.
class ExchangeWatch {
 public:
  explicit ExchangeWatch(boost::asio::ip::tcp::socket& client);
  ~ExchangeWatch();  // stops watching
  ExchangeWatch(const ExchangeWatch&) = delete;
  ExchangeWatch& operator=(const ExchangeWatch&) = delete;

  TargetWaits& waits();

  // Runs opening, which has no connection to close yet: the verdict cancels its wait instead.
  template <class T>
  boost::asio::awaitable<T> cancellable(boost::asio::awaitable<T> opening) {
    const auto slot = openingStarts();
    T opened = co_await boost::asio::co_spawn(co_await boost::asio::this_coro::executor, toItsEnd(std::move(opening)),
                                              boost::asio::bind_cancellation_slot(slot, boost::asio::use_awaitable));
    openingEnded();
    co_return opened;
  }

  // The target's connection, which the verdict closes; nullptr once it is gone.
  void attach(boost::asio::ip::tcp::socket* target);
  // From now on the client's going is told as `how` says.
  void watchClient(ClientWatch how);
  // Why the exchange was cut short, once it has been.
  std::optional<std::string> verdict() const;

 private:
  // A cancelled opening runs to its end: the failed wait returns its error like any other, and what
  // follows it must not throw.
  template <class T>
  static boost::asio::awaitable<T> toItsEnd(boost::asio::awaitable<T> opening) {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_return co_await std::move(opening);
  }
  boost::asio::cancellation_slot openingStarts();
  void openingEnded();

  struct State;
  std::shared_ptr<State> state_;  // shared with the waits under way, which may end after the watch
};

}  // namespace httpproxy
