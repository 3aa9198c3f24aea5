// The UDP request header, judged as on an IPv4 and on an IPv6 association (they differ in ATYP 4
// alone): a destination re-encodes to the datagram's first `length` bytes, the payload is the rest,
// and no verdict changes once the datagram has reached it.
#include <optional>
#include <string>
#include <tuple>

#include "fuzz_support.hpp"
#include "socks5/udp_header.hpp"

namespace {

using fuzz::require;
using socks5::UdpHeaderOutcome;

constexpr std::size_t longestHeader = 7 + 255;

auto verdictOf(fuzz::Bytes datagram, bool ipv6Association) {
  auto h = socks5::parseUdpHeader(datagram, ipv6Association);
  using Key = std::tuple<UdpHeaderOutcome, std::uint8_t, std::string, std::string, std::uint16_t, std::size_t>;
  if (h.outcome == UdpHeaderOutcome::drop) return std::optional<Key>();
  return std::optional<Key>(Key{h.outcome, h.atyp, h.ip.to_string(), std::move(h.name), h.port, h.length});
}

void check(fuzz::Bytes datagram, bool ipv6Association) {
  fuzz::requireStableOverPrefixes(datagram, longestHeader,
                                  [&](fuzz::Bytes d) { return verdictOf(d, ipv6Association); });
  const auto h = socks5::parseUdpHeader(datagram, ipv6Association);
  const fuzz::Bytes fromAtyp = datagram.subspan(std::min<std::size_t>(3, datagram.size()));
  switch (h.outcome) {
    case UdpHeaderOutcome::address: {
      require(h.atyp == (h.ip.is_v4() ? 0x01 : 0x04) && (ipv6Association || h.ip.is_v4()));
      require(datagram[2] == 0);
      // The node writes an address the same way in its UDP ASSOCIATE reply, from ATYP on.
      const auto reply = socks5::udpAssociateReply(h.ip, h.port);
      require(h.length == reply.size() && fuzz::startsWith(fromAtyp, fuzz::Bytes(reply).subspan(3)));
      break;
    }
    case UdpHeaderOutcome::domain: {
      require(h.atyp == 0x03 && datagram[2] == 0);
      const std::string wire = fuzz::domainField(h.name, h.port);
      require(h.length == 4 + wire.size() && fuzz::startsWith(fromAtyp.subspan(1), fuzz::bytes(wire)));
      break;
    }
    case UdpHeaderOutcome::fragmented:
      require(datagram.size() >= 3 && datagram[2] != 0 && h.length == 0);
      break;
    case UdpHeaderOutcome::badAtyp:
      require(datagram.size() >= 4 && datagram[2] == 0 && h.atyp != 0x01 && h.atyp != 0x03 && h.length == 0);
      require(h.atyp != 0x04 || !ipv6Association);
      break;
    case UdpHeaderOutcome::drop:
      require(h.length == 0);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes datagram = fuzz::oneRead(data, size, 2048);
  check(datagram, false);
  check(datagram, true);
  const bool atyp4 = datagram.size() >= 4 && datagram[2] == 0 && datagram[3] == 0x04;
  require(atyp4 || verdictOf(datagram, false) == verdictOf(datagram, true));
  return 0;
}
