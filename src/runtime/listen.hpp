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

// One accept onto the next worker, with no-delay and 15 s keep-alive; nullopt when it failed. A failure
// from running out of descriptors or memory first pauses briefly, so that retrying does not starve
// every connection on this worker.
asio::awaitable<std::optional<tcp::socket>> acceptOne(tcp::acceptor& acceptor);

// Accepts for ever and hands each connection to serve; a failed accept is simply retried.
template <class Serve>
asio::awaitable<void> acceptForever(tcp::acceptor& acceptor, Serve serve) {
  for (;;) {
    if (auto s = co_await acceptOne(acceptor)) serve(std::move(*s));
  }
}

}  // namespace runtime
