/*
 * Checks how the SOCKS5 header in front of a UDP datagram is parsed, and the bytes of the reply to
 * UDP ASSOCIATE. A table of datagrams, from empty to whole with payload, goes through
 * parseUdpHeader, and the outcome decides which other fields of the result are compared. IPv6
 * destinations are tried apart from the table, because they depend on the parser's second
 * argument.
 */
#include "socks5/udp_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using socks5::UdpHeaderOutcome;

// Takes ints so that bytes and character literals can be listed without casts. The tail is a view
// made from a plain literal, which ends at the first NUL, so zero bytes belong in the list.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b, std::string_view tail = {}) {
  std::vector<std::uint8_t> out(b.begin(), b.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A row's host, port and length count only for the address and domain outcomes, and atyp only for
// badAtyp; elsewhere they are filler.
struct Case {
  const char* what;
  std::vector<std::uint8_t> datagram;
  UdpHeaderOutcome outcome;
  std::string host;  // dotted IPv4 or the name
  std::uint16_t port;
  std::size_t length;
  int atyp;
};

TEST(UdpHeader, JudgesEachFieldOnlyOnceTheDatagramReachesIt) {
  using namespace std::string_literals;
  // The length covers the header alone: for "localhost" it is 4 + 1 + 9 + 2 = 16, with port 0x01bb
  // = 443 and the payload left out. FRAG is judged from the third byte on, before ATYP is looked
  // at. The s suffix on the last name keeps the NUL inside it.
  const std::vector<Case> cases = {
      {"empty", {}, UdpHeaderOutcome::drop, "", 0, 0, 0},
      {"two bytes", bytes({0, 0}), UdpHeaderOutcome::drop, "", 0, 0, 0},
      {"FRAG set, nothing behind it", bytes({0, 0, 1}), UdpHeaderOutcome::fragmented, "", 0, 0, 0},
      {"FRAG set, whole header", bytes({0, 0, 1, 1, 127, 0, 0, 1, 0, 53}), UdpHeaderOutcome::fragmented, "", 0, 0, 0},
      {"FRAG 0, no ATYP", bytes({0, 0, 0}), UdpHeaderOutcome::drop, "", 0, 0, 0},
      {"ATYP 4", bytes({0, 0, 0, 4}), UdpHeaderOutcome::badAtyp, "", 0, 0, 4},
      {"ATYP 0", bytes({0, 0, 0, 0, 1, 2, 3, 4, 5, 6}), UdpHeaderOutcome::badAtyp, "", 0, 0, 0},
      {"ATYP 1, port cut", bytes({0, 0, 0, 1, 192, 0, 2, 10, 0}), UdpHeaderOutcome::drop, "", 0, 0, 1},
      {"ATYP 1, empty payload", bytes({0, 0, 0, 1, 192, 0, 2, 10, 0, 53}), UdpHeaderOutcome::address, "192.0.2.10", 53,
       10, 1},
      {"ATYP 1, RSV not examined, payload", bytes({0xab, 0xcd, 0, 1, 10, 0, 0, 1, 0xff, 0xfe}, "data"),
       UdpHeaderOutcome::address, "10.0.0.1", 65534, 10, 1},
      {"ATYP 3, no LEN", bytes({0, 0, 0, 3}), UdpHeaderOutcome::drop, "", 0, 0, 3},
      {"ATYP 3, port cut", bytes({0, 0, 0, 3, 9}, "localhost\x01"), UdpHeaderOutcome::drop, "", 0, 0, 3},
      {"ATYP 3, name and port", bytes({0, 0, 0, 3, 9}, "localhost\x01\xbbpayload"), UdpHeaderOutcome::domain,
       "localhost", 443, 16, 3},
      {"ATYP 3, empty name", bytes({0, 0, 0, 3, 0, 0, 7}), UdpHeaderOutcome::domain, "", 7, 7, 3},
      {"ATYP 3, name bytes taken as they are", bytes({0, 0, 0, 3, 3, 'a', 0, ':', 0, 1}), UdpHeaderOutcome::domain,
       "a\0:"s, 1, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const socks5::UdpHeader h = socks5::parseUdpHeader(c.datagram);
    EXPECT_EQ(h.outcome, c.outcome);
    if (c.outcome == UdpHeaderOutcome::badAtyp) { EXPECT_EQ(h.atyp, c.atyp); }
    if (c.outcome == UdpHeaderOutcome::address) { EXPECT_EQ(h.ip.to_string(), c.host); }
    if (c.outcome == UdpHeaderOutcome::domain) { EXPECT_EQ(h.name, c.host); }
    if (c.outcome == UdpHeaderOutcome::address || c.outcome == UdpHeaderOutcome::domain) {
      EXPECT_EQ(h.port, c.port);
      EXPECT_EQ(h.length, c.length);
    }
  }
}

// ATYP 4 is refused on an IPv4 association, as ever; an IPv6 one takes IPv6 destinations.
TEST(UdpHeader, IPv6DestinationsOnlyOnAnIPv6Association) {
  // 4 bytes, a 16-byte address and a 2-byte port make a header of 22, followed by one byte of
  // payload.
  const auto v6 = bytes({0, 0, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 53}, "x");
  EXPECT_EQ(socks5::parseUdpHeader(v6).outcome, UdpHeaderOutcome::badAtyp);
  const socks5::UdpHeader h = socks5::parseUdpHeader(v6, true);
  ASSERT_EQ(h.outcome, UdpHeaderOutcome::address);
  EXPECT_EQ(h.ip.to_string(), "2001:db8::7");
  EXPECT_EQ(h.port, 53);
  EXPECT_EQ(h.length, 22u);
  // 21 bytes leave out the second port byte, so the header is incomplete.
  EXPECT_EQ(socks5::parseUdpHeader(std::span(v6).first(21), true).outcome, UdpHeaderOutcome::drop);
}

// The address family sets ATYP and the size of the reply: 10 bytes for IPv4, 22 for IPv6.
TEST(UdpHeader, AssociateReplyCarriesNodeAddressAndPortBigEndian) {
  EXPECT_EQ(socks5::udpAssociateReply(boost::asio::ip::make_address("127.0.0.2"), 0xa1b2),
            bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 2, 0xa1, 0xb2}));
  EXPECT_EQ(socks5::udpAssociateReply(boost::asio::ip::make_address("::1"), 0xa1b2),
            bytes({0x05, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xa1, 0xb2}));
}

}  // namespace
