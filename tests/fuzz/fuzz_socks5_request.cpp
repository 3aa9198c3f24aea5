// The request: a target re-encodes to the start of the read (dotted IPv4 in canonical form, a name as
// sent), refusals are 05 01, 05 07 or 05 08, and no verdict changes once the read has reached it.
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>
#include <tuple>

#include "fuzz_support.hpp"
#include "socks5/messages.hpp"
#include "socks5/udp_header.hpp"

namespace {

using fuzz::require;
using socks5::RequestOutcome;

constexpr std::size_t longestRequest = 7 + 255;

auto verdictOf(fuzz::Bytes msg) {
  auto v = socks5::parseRequest(msg);
  using Key = std::tuple<RequestOutcome, std::array<std::uint8_t, 2>, std::string, std::uint16_t>;
  if (v.outcome == RequestOutcome::cutShort) return std::optional<Key>();
  return std::optional<Key>(Key{v.outcome, v.reply, std::move(v.host), v.port});
}

// ATYP, DST.ADDR and DST.PORT of the read are what a client writes for the target; for an address
// the node's own writer of those fields (its UDP ASSOCIATE reply from ATYP on) says how.
void requireEncodes(fuzz::Bytes msg, const socks5::RequestVerdict& v) {
  const fuzz::Bytes fromAtyp = msg.subspan(3);
  if (msg[3] == 0x01) {
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address_v4(v.host, ec);
    require(!ec && ip.to_string() == v.host);
    const auto reply = socks5::udpAssociateReply(ip, v.port);
    require(fuzz::startsWith(fromAtyp, fuzz::Bytes(reply).subspan(3)));
  } else {
    require(msg[3] == 0x03);
    require(fuzz::startsWith(fromAtyp.subspan(1), fuzz::bytes(fuzz::domainField(v.host, v.port))));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes msg = fuzz::oneRead(data, size, 1024);
  fuzz::requireStableOverPrefixes(msg, longestRequest, verdictOf);

  const auto v = socks5::parseRequest(msg);
  switch (v.outcome) {
    case RequestOutcome::refuse:
      require(v.reply[0] == 0x05 && (v.reply[1] == 0x01 || v.reply[1] == 0x07 || v.reply[1] == 0x08));
      break;
    case RequestOutcome::connect:
    case RequestOutcome::udpAssociate:
      require(msg[0] == 0x05 && msg[1] == (v.outcome == RequestOutcome::connect ? 0x01 : 0x03));
      require(!v.host.empty());
      requireEncodes(msg, v);
      break;
    case RequestOutcome::nullHost:
    case RequestOutcome::cutShort:
      require(v.host.empty() && v.port == 0);
      break;
  }
  return 0;
}
