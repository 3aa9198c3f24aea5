#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace socks5 {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// One UDP association's relay state. Only its reading task touches it, on the connection's worker,
// so nothing here needs a lock.
class uServ {
 public:
  uServ(std::string prefix, asio::ip::address clientIp);

  // The datagram loop, both directions, one datagram at a time; returns once a receive fails, which
  // closing the socket brings about.
  asio::awaitable<void> read(udp::socket& sock);

  const std::string prefix;
  const asio::ip::address clientIp;           // of the control connection
  std::optional<udp::endpoint> clientUdpAddr;  // fixed by the client's first datagram
  // Destination address text -> the header of the client's first datagram to it.
  std::unordered_map<std::string, std::vector<std::uint8_t>> dstMap;

 private:
  using Bytes = std::span<const std::uint8_t>;
  asio::awaitable<void> fromClient(udp::socket& sock, Bytes datagram);
  asio::awaitable<void> fromDestination(udp::socket& sock, const udp::endpoint& from, Bytes datagram);

  std::array<std::uint8_t, 2048> datagram_;
  std::array<std::uint8_t, 2048> reply_;
};

}  // namespace socks5
