#pragma once
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// An IPv4 client seen through an IPv6 socket is shown and bound as plain IPv4.
boost::asio::ip::address unmapped(const boost::asio::ip::address& ip);
// "ip:port" for IPv4, "[ip]:port" for IPv6.
std::string addressText(const boost::asio::ip::address& ip, unsigned short port);
template <class Endpoint>
std::string endpointText(const Endpoint& ep) {
  return addressText(unmapped(ep.address()), ep.port());
}

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};
// Splits "host:port" or "[v6]:port" at the port's colon; nullopt when there is no port part.
std::optional<HostPort> splitHostPort(std::string_view text);

// A port as we accept it in any address we are given: decimal, 1 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace net
