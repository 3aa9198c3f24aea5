/*
 * Reduces an address to the key under which the throttle counts and hashes its client.
 */
#include "guard/client_key.hpp"

#include <functional>

#include "net/address.hpp"

namespace guard {

ClientKey clientKey(const boost::asio::ip::address& address) {
  const auto ip = net::unmapped(address);
  if (ip.is_v4()) return {ip.to_v4().to_uint(), false};
  const auto bytes = ip.to_v6().to_bytes();
  std::uint64_t network = 0;
  // The first byte ends up highest: 2001:db8:1:2::5 gives 0x20010db800010002, its last eight bytes
  // dropped.
  for (int i = 0; i < 8; ++i) network = network << 8 | bytes[i];
  return {network, true};
}

std::size_t ClientKeyHash::operator()(const ClientKey& key) const noexcept {
  return std::hash<std::uint64_t>{}(key.bits ^ (key.v6 ? 0x9e3779b97f4a7c15ULL : 0));
}

}  // namespace guard
