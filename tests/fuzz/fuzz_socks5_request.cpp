// The request: a target re-encodes to the start of the read (dotted IPv4 in canonical form, a name as
// sent), refusals are 05 01, 05 07 or 05 08, and no verdict changes once the read has reached it.
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>
#include <tuple>

#include "fuzz_support.hpp"
#include "socks5/messages.hpp"

namespace {

using socks5::RequestOutcome;

constexpr std::size_t longestRequest = 7 + 255;

auto verdictOf(fuzz::Bytes msg) {
  auto v = socks5::parseRequest(msg);
  using Key = std::tuple<RequestOutcome, std::array<std::uint8_t, 2>, std::string, std::uint16_t>;
  if (v.outcome == RequestOutcome::cutShort) return std::optional<Key>();
  return std::optional<Key>(Key{v.outcome, v.reply, std::move(v.host), v.port});
}

// VER CMD RSV ATYP DST.ADDR DST.PORT as a client would send it for this target.
std::string encode(fuzz::Bytes msg, const socks5::RequestVerdict& v) {
  std::optional<std::array<std::uint8_t, 4>> ipv4;
  if (msg[3] == 0x01) {
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address_v4(v.host, ec);
    fuzz::require(!ec && ip.to_string() == v.host);
    ipv4 = ip.to_bytes();
  } else {
    fuzz::require(msg[3] == 0x03);
  }
  return std::string{char(msg[0]), char(msg[1]), char(msg[2]), char(msg[3])} +
         fuzz::addressField(ipv4, v.host, v.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const fuzz::Bytes msg = fuzz::oneRead(data, size, 1024);
  fuzz::requireStableOverPrefixes(msg, longestRequest, verdictOf);

  const auto v = socks5::parseRequest(msg);
  switch (v.outcome) {
    case RequestOutcome::refuse:
      require(v.reply[0] == 0x05 && (v.reply[1] == 0x01 || v.reply[1] == 0x07 || v.reply[1] == 0x08));
      break;
    case RequestOutcome::connect:
    case RequestOutcome::udpAssociate: {
      require(msg[0] == 0x05 && msg[1] == (v.outcome == RequestOutcome::connect ? 0x01 : 0x03));
      require(!v.host.empty());
      const std::string wire = encode(msg, v);
      require(fuzz::startsWith(msg, fuzz::bytes(wire)));
      break;
    }
    case RequestOutcome::nullHost:
    case RequestOutcome::cutShort:
      require(v.host.empty() && v.port == 0);
      break;
  }
  return 0;
}
