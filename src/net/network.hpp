#pragma once
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace net {

// An address block in CIDR form: every address whose first `prefix` bits are those of `base`.
struct Network {
  boost::asio::ip::address base;
  unsigned prefix = 0;

  // Families never mix: an IPv4 block holds no IPv6 address, IPv4-mapped ones included.
  bool contains(const boost::asio::ip::address& ip) const;
  // True when base has bits set past the prefix, as in 10.0.0.1/8.
  bool hasHostBits() const;
};

// "address/prefix", the prefix decimal and at most the family's width; nullopt for anything else.
std::optional<Network> parseNetwork(std::string_view text);

}  // namespace net
