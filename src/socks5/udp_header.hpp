#pragma once
#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The encapsulation a client puts in front of every datagram it relays through an association:
// RSV RSV FRAG ATYP DST.ADDR DST.PORT, then the payload.
namespace socks5 {

enum class UdpHeaderOutcome {
  drop,         // too short for the next field it needs: dropped without a word
  fragmented,   // FRAG is not 0
  badAtyp,      // ATYP other than 1 and 3 (and 4 on an IPv6 association)
  address,      // destination in `ip`
  domain,       // destination in `name`, still to be resolved
};

struct UdpHeader {
  UdpHeaderOutcome outcome = UdpHeaderOutcome::drop;
  std::uint8_t atyp = 0;
  boost::asio::ip::address ip;
  std::string name;
  std::uint16_t port = 0;
  std::size_t length = 0;  // header bytes; the payload is everything behind them
};

// An association on an IPv6 node address also takes IPv6 destinations (ATYP 4): it cannot reach others.
UdpHeader parseUdpHeader(std::span<const std::uint8_t> datagram, bool ipv6Association = false);

// The UDP ASSOCIATE success reply: 05 00 00, then ATYP 1 and the node's IPv4 address or ATYP 4 and its
// IPv6 address, then the association's port.
std::vector<std::uint8_t> udpAssociateReply(const boost::asio::ip::address& ip, std::uint16_t port);

}  // namespace socks5
