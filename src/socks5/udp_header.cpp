/*
 * Turns the front of a client datagram into a destination and a payload offset, and builds the
 * reply that tells a client where its association listens. Parsing copies out the address or name
 * and resolves nothing; the caller acts on `outcome` and cuts the payload off at `length`.
 */
#include "socks5/udp_header.hpp"

namespace socks5 {

namespace {

// The caller must have checked that at + 1 lies inside d. Bytes 0x1F 0x90 give 8080.
std::uint16_t bigEndian(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

}  // namespace

UdpHeader parseUdpHeader(std::span<const std::uint8_t> d, bool ipv6Association) {
  // The outcome starts as drop, so each early return for a short datagram reports drop.
  UdpHeader h;
  // The checks run in field order, so a short datagram is judged only on the fields it reached.
  if (d.size() < 3) return h;
  if (d[2] != 0) {
    h.outcome = UdpHeaderOutcome::fragmented;
    return h;
  }
  if (d.size() < 4) return h;
  h.atyp = d[3];
  switch (h.atyp) {
    case 1:
      if (d.size() < 10) return h;
      h.ip = boost::asio::ip::address_v4({d[4], d[5], d[6], d[7]});
      h.port = bigEndian(d, 8);
      h.length = 10;
      h.outcome = UdpHeaderOutcome::address;
      return h;
    case 3: {
      if (d.size() < 5) return h;
      const std::size_t len = d[4];
      // Five bytes stand before the name and two port bytes behind it: an 11-byte name needs 18
      // bytes, with the port at 16.
      if (d.size() < 7 + len) return h;
      h.name.assign(reinterpret_cast<const char*>(d.data() + 5), len);
      h.port = bigEndian(d, 5 + len);
      h.length = 7 + len;
      h.outcome = UdpHeaderOutcome::domain;
      return h;
    }
    case 4:
      // Leaves the switch for badAtyp before the length is looked at.
      if (!ipv6Association) break;
      if (d.size() < 22) return h;
      {
        boost::asio::ip::address_v6::bytes_type b;
        std::copy(d.begin() + 4, d.begin() + 20, b.begin());
        h.ip = boost::asio::ip::address_v6(b);
      }
      h.port = bigEndian(d, 20);
      h.length = 22;
      h.outcome = UdpHeaderOutcome::address;
      return h;
    default:
      break;
  }
  h.outcome = UdpHeaderOutcome::badAtyp;
  return h;
}

std::vector<std::uint8_t> udpAssociateReply(const boost::asio::ip::address& ip, std::uint16_t port) {
  std::vector<std::uint8_t> reply{0x05, 0x00, 0x00, static_cast<std::uint8_t>(ip.is_v4() ? 0x01 : 0x04)};
  if (ip.is_v4()) {
    const auto b = ip.to_v4().to_bytes();
    reply.insert(reply.end(), b.begin(), b.end());
  } else {
    const auto b = ip.to_v6().to_bytes();
    reply.insert(reply.end(), b.begin(), b.end());
  }
  reply.push_back(static_cast<std::uint8_t>(port >> 8));
  reply.push_back(static_cast<std::uint8_t>(port & 0xff));
  return reply;
}

}  // namespace socks5
