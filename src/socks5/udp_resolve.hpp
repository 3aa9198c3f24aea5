#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <span>
#include <string>

namespace socks5 {

// A destination name of one client datagram, resolved afresh each time: its first IPv4 address, or
// its first address when it has none; a name with ":" prefers IPv6 instead. Literals skip the resolver.
struct ResolvedHost {
  std::optional<boost::asio::ip::address> ip;
  std::string error;  // the words for the log line when ip is empty
};
boost::asio::awaitable<ResolvedHost> resolveDatagramHost(std::string name);

// The choice among a lookup's answers, in the resolver's order.
std::optional<boost::asio::ip::address> pickAddress(std::span<const boost::asio::ip::address> answers,
                                                    bool preferV6);

}  // namespace socks5
