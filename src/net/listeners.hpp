#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace net {

// The listening sockets of the process, so that they can be handed to a successor and, once it serves,
// closed here; and those a predecessor handed over, taken instead of binding the same address again.

// A listening socket by the address it is bound to.
struct ListenerSocket {
  std::string address;  // endpointText of its local end
  int fd = -1;
};

// Offers sockets a predecessor handed over; listenTcp takes the one bound where it would bind.
void offerInherited(std::vector<ListenerSocket> sockets);
// Takes the offered socket for ep, or -1.
int takeInherited(const boost::asio::ip::tcp::endpoint& ep);
// Closes every offered socket nobody took (the settings no longer name its address).
void closeUntaken();

// Every socket accept loops are accepting on now; the descriptors stay theirs.
std::vector<ListenerSocket> acceptingSockets();
// Closes every accept loop's socket on its own executor, and returns once all are closed (or after a
// few seconds at most); each loop then ends. The sockets a successor holds copies of stay open there.
void stopAccepting();

// A listener's start, from its first step until it accepts or has failed: a successor announces it is
// serving only once every start has settled.
class ListenerStart {
 public:
  ListenerStart();
  ~ListenerStart();
  ListenerStart(const ListenerStart&) = delete;
  ListenerStart& operator=(const ListenerStart&) = delete;
  void settle();

 private:
  bool settled_ = false;
};
// Starts begun so far, and those of them that have not settled yet.
int begunStarts();
int unsettledStarts();

// Registers an accept loop's socket for as long as the loop runs (used by acceptLoop).
class AcceptingSocket {
 public:
  AcceptingSocket(boost::asio::ip::tcp::acceptor& acceptor);
  ~AcceptingSocket();
  AcceptingSocket(const AcceptingSocket&) = delete;
  AcceptingSocket& operator=(const AcceptingSocket&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace net
