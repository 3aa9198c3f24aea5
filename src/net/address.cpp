/*
 * Converts between socket addresses and their text. splitHostPort only cuts the text and leaves
 * the port unchecked, so callers pass its port on to parsePort.
 */
#include "net/address.hpp"

#include <charconv>

#include "base/number.hpp"

namespace net {

boost::asio::ip::address unmapped(const boost::asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  return ip;
}

std::string ipText(const boost::asio::ip::address& ip) {
  if (ip.is_v6()) return ip.to_string();
  // Every connection shows its addresses several times; the library's general formatter costs about
  // twenty times this.
  char text[16];
  // Four bytes of up to three digits plus three dots make at most 15 characters, so the buffer
  // fits every IPv4 address.
  char* end = text;
  for (const unsigned char byte : ip.to_v4().to_bytes()) {
    if (end != text) *end++ = '.';
    end = std::to_chars(end, text + sizeof text, byte).ptr;
  }
  return std::string(text, end);
}

std::string addressText(const boost::asio::ip::address& ip, unsigned short port) {
  std::string text = ip.is_v6() ? "[" + ip.to_string() + "]:" : ipText(ip) + ":";
  char digits[5];
  return text.append(digits, std::to_chars(digits, digits + sizeof digits, port).ptr);
}

std::optional<HostPort> splitHostPort(std::string_view text) {
  // The last colon is taken as the port's: "[::1]:80" gives the host "[::1]" and the port "80".
  // Bare "::1" leaves the host ":", which is refused below.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos) return std::nullopt;  // unbracketed IPv6
  return HostPort{std::string(host), std::string(text.substr(colon + 1))};
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  // Parsed wider than 16 bits, so that 65536 is refused by the range check instead of wrapping to
  // 0.
  const auto value = base::parseWhole<unsigned>(text);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace net
