#pragma once
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>

namespace guard {

// A client as the throttle counts it: an IPv4 address, or the /64 network of an IPv6 one, since one host
// usually holds a whole /64 and could otherwise rotate through it.
struct ClientKey {
  std::uint64_t bits = 0;
  bool v6 = false;
  bool operator==(const ClientKey&) const = default;
};

// IPv4 clients seen through an IPv6 socket count as the IPv4 address.
ClientKey clientKey(const boost::asio::ip::address& address);

struct ClientKeyHash {
  std::size_t operator()(const ClientKey& key) const noexcept;
};

}  // namespace guard
