#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace httpserver {

// Once a successor serves, kept-alive clients move over: each connection ends after the request it is
// answering, and one waiting idle for its next request ends now.
void drainConnections();
bool draining();

// Registers a connection waiting for its next request, so that drainConnections can stop the wait.
class IdleWait {
 public:
  explicit IdleWait(boost::asio::ip::tcp::socket& socket);
  ~IdleWait();
  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;

 private:
  std::uint64_t id_;
};

// Ends a connection without a reset: the client is told the end first, and whatever it sent meanwhile
// (a request that crossed the end on the wire) is read and dropped until it closes too, for at most a
// few seconds and a bounded number of bytes.
boost::asio::awaitable<void> closeGently(boost::asio::ip::tcp::socket& socket);

}  // namespace httpserver
