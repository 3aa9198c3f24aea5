/*
 * Tests whether an address falls in a block and parses a block's text. Both families are compared
 * as 16-byte arrays, most significant byte first, so one bit comparison serves IPv4 and IPv6.
 */
#include "net/network.hpp"

#include <array>
#include <string>

#include "base/number.hpp"

namespace net {

namespace ip = boost::asio::ip;

namespace {

// IPv4 fills the first four bytes; the rest stay zero.
std::array<unsigned char, 16> bytesOf(const ip::address& a) {
  std::array<unsigned char, 16> out{};
  if (a.is_v4()) {
    const auto v4 = a.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), out.begin());
  } else {
    out = a.to_v6().to_bytes();
  }
  return out;
}

// True when the first `bits` bits of a and b agree.
bool sameLeadingBits(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b,
                     unsigned bits) {
  const unsigned whole = bits / 8;
  for (unsigned i = 0; i < whole; ++i)
    if (a[i] != b[i]) return false;
  // Returning here also keeps a 128-bit prefix from reading a[16], past the end.
  if (bits % 8 == 0) return true;
  // Keeps the high bits of the next byte: for 12 bits, whole is 1 and the mask is (0xFF00 >> 4) &
  // 0xFF = 0xF0.
  const unsigned mask = (0xFF00u >> (bits % 8)) & 0xFFu;
  return ((a[whole] ^ b[whole]) & mask) == 0;
}

unsigned widthOf(const ip::address& a) { return a.is_v4() ? 32 : 128; }

}  // namespace

bool Network::contains(const ip::address& ip) const {
  return ip.is_v4() == base.is_v4() && sameLeadingBits(bytesOf(base), bytesOf(ip), prefix);
}

bool Network::hasHostBits() const {
  const auto bytes = bytesOf(base);
  for (unsigned bit = prefix; bit < widthOf(base); ++bit)
    if (bytes[bit / 8] & (0x80u >> (bit % 8))) return true;
  return false;
}

std::optional<Network> parseNetwork(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return std::nullopt;
  const auto prefix = base::parseWhole<unsigned>(text.substr(slash + 1));
  if (!prefix || *prefix > widthOf(address)) return std::nullopt;
  return Network{address, *prefix};
}

}  // namespace net
