#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>

#include "net/accept_reserve.hpp"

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
// Opens a listening socket on the given executor.
Listening listenTcp(const asio::any_io_executor& ex, const tcp::endpoint& ep);

// No-delay and keep-alive probes every 15 s, as every accepted client gets them.
void tuneClient(tcp::socket& s);

// Accepts for ever. Each connection is accepted onto the executor pick() names, tuned, then handed to
// serve. Running out of descriptors never spins: the waiting client is refused with the descriptor kept
// in reserve, and accepting pauses briefly.
template <class Pick, class Tune, class Serve>
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, Pick pick, Tune tune, Serve serve) {
  holdAcceptReserve();
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::any_io_executor(pick()), asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      tune(socket);
      serve(std::move(socket));
    } else if (co_await refuseWhenExhausted(acceptor, ec) == AcceptFailure::fatal) {
      co_return;
    }
  }
}

}  // namespace net
