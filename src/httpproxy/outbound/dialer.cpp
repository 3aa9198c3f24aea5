#include "httpproxy/outbound/dialer.hpp"

#include <arpa/inet.h>

#include "guard/destinations.hpp"
#include "net/address.hpp"

namespace httpproxy {

namespace {

// A coroutine of its own, holding copies: the Dialer need not outlive the dial.
boost::asio::awaitable<net::rst> dialTarget(std::string address, std::optional<boost::asio::ip::address_v4> source,
                                            std::string user) {
  net::rst dialed = co_await net::dialHostPort(std::move(address), source, guard::destinationAllowed);
  if (dialed.refused) guard::reportDenied(user, dialed.refused->address(), dialed.refused->port());
  co_return dialed;
}

// An address literal as an upstream proxy would read it: also the old IPv4 forms such as 127.1 or
// 0x7f000001, which the usual resolvers take for addresses too.
std::optional<boost::asio::ip::address> literal(const std::string& host) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec) return ip;
  in_addr v4{};
  if (inet_aton(host.c_str(), &v4) != 0) return boost::asio::ip::address_v4(ntohl(v4.s_addr));
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<net::rst> Dialer::operator()(std::string address) const {
  return dialTarget(std::move(address), source, user);
}

bool Dialer::refusedThroughUpstream(std::string_view target) const {
  const auto hostPort = net::splitHostPort(target);
  if (!hostPort) return false;
  const auto ip = literal(hostPort->host);
  if (!ip || guard::destinationAllowed(*ip)) return false;
  guard::reportDenied(user, *ip, net::parsePort(hostPort->port).value_or(0));
  return true;
}

}  // namespace httpproxy
