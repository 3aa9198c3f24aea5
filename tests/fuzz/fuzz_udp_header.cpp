// The UDP request header: a destination re-encodes to the datagram's first `length` bytes, the payload
// is the rest, and no verdict changes once the datagram has reached it.
#include <optional>
#include <string>
#include <tuple>

#include "fuzz_support.hpp"
#include "socks5/udp_header.hpp"

namespace {

using socks5::UdpHeaderOutcome;

constexpr std::size_t longestHeader = 7 + 255;

auto verdictOf(fuzz::Bytes datagram) {
  auto h = socks5::parseUdpHeader(datagram);
  using Key = std::tuple<UdpHeaderOutcome, std::uint8_t, std::uint32_t, std::string, std::uint16_t, std::size_t>;
  if (h.outcome == UdpHeaderOutcome::drop) return std::optional<Key>();
  return std::optional<Key>(Key{h.outcome, h.atyp, h.ipv4.to_uint(), std::move(h.name), h.port, h.length});
}

// RSV RSV FRAG ATYP DST.ADDR DST.PORT as the client sent them.
std::string encode(fuzz::Bytes datagram, const socks5::UdpHeader& h) {
  std::optional<std::array<std::uint8_t, 4>> ipv4;
  if (h.outcome == UdpHeaderOutcome::ipv4) ipv4 = h.ipv4.to_bytes();
  return std::string{char(datagram[0]), char(datagram[1]), 0, char(h.atyp)} +
         fuzz::addressField(ipv4, h.name, h.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const fuzz::Bytes datagram = fuzz::oneRead(data, size, 2048);
  fuzz::requireStableOverPrefixes(datagram, longestHeader, verdictOf);

  const auto h = socks5::parseUdpHeader(datagram);
  switch (h.outcome) {
    case UdpHeaderOutcome::ipv4:
    case UdpHeaderOutcome::domain: {
      require(h.atyp == (h.outcome == UdpHeaderOutcome::ipv4 ? 0x01 : 0x03));
      const std::string wire = encode(datagram, h);
      require(wire.size() == h.length && fuzz::startsWith(datagram, fuzz::bytes(wire)));
      break;
    }
    case UdpHeaderOutcome::fragmented:
      require(datagram.size() >= 3 && datagram[2] != 0 && h.length == 0);
      break;
    case UdpHeaderOutcome::badAtyp:
      require(datagram.size() >= 4 && datagram[2] == 0 && h.atyp != 0x01 && h.atyp != 0x03 && h.length == 0);
      break;
    case UdpHeaderOutcome::drop:
      require(h.length == 0);
      break;
  }
  return 0;
}
