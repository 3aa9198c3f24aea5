#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>

#include "net/accept_reserve.hpp"
#include "net/listeners.hpp"

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// "host:port" as listeners and dialers need it: the first IPv4 address of a name, or its first address
// when it has none; an empty host means every local address of both families. The port must be 1..65535.
struct Resolved {
  std::optional<tcp::endpoint> endpoint;
  std::string error;  // the words for the log line when endpoint is empty
};
asio::awaitable<Resolved> resolveTcp(std::string address);

struct Listening {
  std::optional<tcp::acceptor> acceptor;
  std::string error;
};
// Opens a listening socket on the given executor, or takes the one a predecessor handed over for ep.
// Every client it accepts has no-delay and keep-alive probes every 15 s: they are set once, before
// listening, and the kernel copies them into each accepted socket (four calls fewer per connection than
// setting them there).
Listening listenTcp(const asio::any_io_executor& ex, const tcp::endpoint& ep);

// Accepts until the socket is closed (a successor took over). Each connection is accepted onto the
// executor pick() names and handed to serve. Running out of descriptors never spins: the waiting client
// is refused with the descriptor kept in reserve, and accepting pauses briefly.
template <class Pick, class Serve>
asio::awaitable<void> acceptLoop(ListenerStart& start, tcp::acceptor& acceptor, Pick pick, Serve serve) {
  const AcceptingSocket registered(acceptor);
  start.settle();
  holdAcceptReserve();
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::any_io_executor(pick()), asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      serve(std::move(socket));
      holdAcceptReserve();
    } else if (co_await refuseWhenExhausted(acceptor, ec) == AcceptFailure::fatal) {
      co_return;
    }
  }
}

// The same, for a listener no successor waits for.
template <class Pick, class Serve>
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, Pick pick, Serve serve) {
  ListenerStart own;
  co_await acceptLoop(own, acceptor, std::move(pick), std::move(serve));
}

}  // namespace net
