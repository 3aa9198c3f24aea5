#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "net/dial.hpp"

namespace httpproxy {

// The engine's outbound dial, "host:port" in and a connection or the words of its failure out. It
// serves every outbound connection of a request: targets, upstream proxies, plain requests and
// tunnels. With a source, each connection leaves from that address and only IPv4 targets are tried.
struct Dialer {
  std::optional<boost::asio::ip::address_v4> source;
  std::string user;  // the account the request was authorized for, once it was

  // A target of the client's: only to the addresses the destination policy allows. A result whose
  // `refused` is set has been logged.
  boost::asio::awaitable<net::rst> operator()(std::string address) const;

  // An upstream proxy the operator named, wherever it is.
  boost::asio::awaitable<net::rst> upstream(std::string address) const {
    return net::dialHostPort(std::move(address), source);
  }

  // Through an upstream proxy, that proxy dials the target and resolves its name; here only an address
  // literal can be judged. True, and logged, when the destination policy refuses target ("host:port").
  bool refusedThroughUpstream(std::string_view target) const;
};

}  // namespace httpproxy
