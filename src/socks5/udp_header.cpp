#include "socks5/udp_header.hpp"

namespace socks5 {

namespace {

std::uint16_t bigEndian(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

}  // namespace

UdpHeader parseUdpHeader(std::span<const std::uint8_t> d) {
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
      h.ipv4 = boost::asio::ip::address_v4({d[4], d[5], d[6], d[7]});
      h.port = bigEndian(d, 8);
      h.length = 10;
      h.outcome = UdpHeaderOutcome::ipv4;
      return h;
    case 3: {
      if (d.size() < 5) return h;
      const std::size_t len = d[4];
      if (d.size() < 7 + len) return h;
      h.name.assign(reinterpret_cast<const char*>(d.data() + 5), len);
      h.port = bigEndian(d, 5 + len);
      h.length = 7 + len;
      h.outcome = UdpHeaderOutcome::domain;
      return h;
    }
    default:
      h.outcome = UdpHeaderOutcome::badAtyp;
      return h;
  }
}

std::array<std::uint8_t, 10> udpAssociateReply(const boost::asio::ip::address_v4& ip, std::uint16_t port) {
  const auto b = ip.to_bytes();
  return {0x05, 0x00, 0x00, 0x01, b[0], b[1], b[2], b[3], static_cast<std::uint8_t>(port >> 8),
          static_cast<std::uint8_t>(port & 0xff)};
}

}  // namespace socks5
