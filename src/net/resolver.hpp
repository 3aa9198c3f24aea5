#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net {

// The addresses of a name in the resolver's order, or the words of its failure.
struct Lookup {
  std::vector<boost::asio::ip::address> addresses;
  std::string error;  // "lookup <name>: <reason>" when there are no addresses
};

// Looks a name up without holding up any other lookup. An address literal answers at once and never
// reaches the resolver; a name goes to the asynchronous resolver of the caller's io_context, which reads
// /etc/hosts and resolv.conf and keeps each query's wait on that io_context alone. A cancelled lookup
// (terminal cancellation of the awaiting coroutine) completes at once with no addresses.
boost::asio::awaitable<Lookup> lookupHost(std::string name);

// The first IPv4 address, or the first address when there is none; with preferV6, the other way round.
std::optional<boost::asio::ip::address> pickAddress(std::span<const boost::asio::ip::address> addresses,
                                                    bool preferV6 = false);

}  // namespace net
