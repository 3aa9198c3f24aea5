#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>

namespace runtime {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Resolving "host:port" the way listeners and dialers need it: the first IPv4 address of a name, or
// its first address when it has none. An empty host means every local address.
struct Resolved {
  std::optional<tcp::endpoint> endpoint;
  std::string error;  // the words for the log line when endpoint is empty
};
asio::awaitable<Resolved> resolveTcp(std::string address);

struct Listening {
  std::optional<tcp::acceptor> acceptor;
  std::string error;
};
// Opens a listening socket on an io_context of its own choosing (the caller's executor).
Listening listenTcp(const asio::any_io_executor& ex, const tcp::endpoint& ep);

// Accepts for ever, each connection onto the next worker, with no-delay and 15 s keep-alive, and hands
// it to serve. A failed accept is retried at once, except when descriptors or memory ran out: then a
// short pause keeps the loop from starving every connection on this worker.
template <class Serve>
asio::awaitable<void> acceptForever(tcp::acceptor& acceptor, Serve serve);

void tuneAccepted(tcp::socket& s);
asio::awaitable<std::optional<tcp::socket>> acceptOne(tcp::acceptor& acceptor);

template <class Serve>
asio::awaitable<void> acceptForever(tcp::acceptor& acceptor, Serve serve) {
  for (;;) {
    if (auto s = co_await acceptOne(acceptor)) serve(std::move(*s));
  }
}

}  // namespace runtime
