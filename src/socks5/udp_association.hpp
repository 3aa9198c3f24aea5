#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "socks5/destination_headers.hpp"
#include "usage/meter.hpp"

namespace socks5 {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// One UDP association's relay state. Only its reading task touches it, on the connection's worker,
// so nothing here needs a lock. Datagrams are read whole into a buffer of the worker's, not of the
// association's: a worker handles one datagram at a time.
class uServ {
 public:
  uServ(std::string prefix, std::string user, asio::ip::address clientIp, bool ipv6);

  // The datagram loop, both directions, one datagram at a time; returns once the socket fails, which
  // closing it brings about.
  asio::awaitable<void> read(udp::socket& sock);

  const std::string prefix;
  const std::string user;                     // named when the destination policy refuses a datagram
  const asio::ip::address clientIp;           // of the control connection
  const bool ipv6;                            // on an IPv6 node address: IPv6 destinations only
  std::optional<udp::endpoint> clientUdpAddr;  // fixed by the client's first datagram
  DestinationHeaders dstMap;
  usage::Meter meter;  // payload bytes, headers left out

 private:
  using Bytes = std::span<const std::uint8_t>;
  asio::awaitable<void> fromClient(udp::socket& sock, Bytes datagram);
  void fromDestination(udp::socket& sock, const udp::endpoint& from, Bytes datagram);
};

}  // namespace socks5
