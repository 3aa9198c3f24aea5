#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>

#include "net/dial.hpp"

namespace httpproxy {

// The engine's outbound dial, "host:port" in and a connection or the words of its failure out. It
// serves every outbound connection of a request: targets, upstream proxies, plain requests and
// tunnels. With a source, each connection leaves from that address and only IPv4 targets are tried.
struct Dialer {
  std::optional<boost::asio::ip::address_v4> source;

  boost::asio::awaitable<net::rst> operator()(std::string address) const {
    return net::dialHostPort(std::move(address), source);
  }
};

}  // namespace httpproxy
