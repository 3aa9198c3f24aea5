#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace net {

using tcp = boost::asio::ip::tcp;

// A dial result: the connection, or the words of its failure.
struct rst {
  std::optional<tcp::socket> tcn;
  std::string error;
  // dialHostPort's filter refused every address there was to try: the first of them.
  std::optional<tcp::endpoint> refused = std::nullopt;
};

// Says whether an address may be dialled.
using AddressFilter = std::function<bool(const boost::asio::ip::address&)>;

// Connects from local (port chosen by the kernel at connect time) to remote, with no limit but the
// system's. A local address of the other family than remote is not bound.
boost::asio::awaitable<rst> connectFrom(std::optional<boost::asio::ip::address> local, tcp::endpoint remote);

// connectFrom within limit; running out gives "connect timeout" and the late connection is closed, never
// handed to anyone.
boost::asio::awaitable<rst> TcpDial(std::optional<boost::asio::ip::address> local, tcp::endpoint remote,
                                    std::chrono::milliseconds limit);

// Connects to "host:port" text, trying the name's addresses in turn. Bound to an IPv4 source, only the
// IPv4 addresses are tried, and a name without one fails like an unreachable target. Addresses that
// permitted (when given) refuses are never tried; when nothing else was, the result says so.
boost::asio::awaitable<rst> dialHostPort(std::string address, std::optional<boost::asio::ip::address_v4> source,
                                         AddressFilter permitted = {});

}  // namespace net
