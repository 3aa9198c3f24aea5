#pragma once
#include <boost/asio/ip/address_v4.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The encapsulation a client puts in front of every datagram it relays through an association:
// RSV RSV FRAG ATYP DST.ADDR DST.PORT, then the payload.
namespace socks5 {

enum class UdpHeaderOutcome {
  drop,         // too short for the next field it needs: dropped without a word
  fragmented,   // FRAG is not 0
  badAtyp,      // ATYP other than 1 and 3
  ipv4,         // destination in `ipv4`
  domain,       // destination in `name`, still to be resolved
};

struct UdpHeader {
  UdpHeaderOutcome outcome = UdpHeaderOutcome::drop;
  std::uint8_t atyp = 0;
  boost::asio::ip::address_v4 ipv4;
  std::string name;
  std::uint16_t port = 0;
  std::size_t length = 0;  // header bytes; the payload is everything behind them
};

UdpHeader parseUdpHeader(std::span<const std::uint8_t> datagram);

// The UDP ASSOCIATE success reply: 05 00 00 01, the node's IPv4 address, the association's port.
std::array<std::uint8_t, 10> udpAssociateReply(const boost::asio::ip::address_v4& ip, std::uint16_t port);

}  // namespace socks5
