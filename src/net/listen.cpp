/*
 * Turns "host:port" text into an endpoint, and an endpoint into a listening acceptor for
 * acceptLoop. listenTcp first asks takeInherited for a socket already bound there and opens one
 * itself only when there is none or it cannot be adopted.
 */
#include "net/listen.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "base/error_text.hpp"
#include "net/address.hpp"
#include "net/resolver.hpp"

namespace net {

namespace {

// Serves both as the idle time before the first probe and as the gap between probes.
constexpr int kKeepAliveSeconds = 15;

// What every accepted client gets, set on the listening socket for the kernel to copy.
void tuneClients(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(tcp::no_delay(true), ec);
  acceptor.set_option(asio::socket_base::keep_alive(true), ec);
  const int secs = kKeepAliveSeconds;
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

}  // namespace

asio::awaitable<Resolved> resolveTcp(std::string address) {
  auto hp = splitHostPort(address);
  if (!hp) co_return Resolved{std::nullopt, "address " + address + ": missing port in address"};
  const auto port = parsePort(hp->port);
  if (!port) co_return Resolved{std::nullopt, "address " + address + ": invalid port"};
  // The IPv6 wildcard can stand for both families because listenTcp turns v6-only off for it.
  if (hp->host.empty()) co_return Resolved{tcp::endpoint(tcp::v6(), *port), {}};
  const Lookup found = co_await lookupHost(hp->host);
  const auto ip = pickAddress(found.addresses);
  if (!ip) co_return Resolved{std::nullopt, found.error};
  co_return Resolved{tcp::endpoint(*ip, *port), {}};
}

Listening listenTcp(const asio::any_io_executor& ex, const tcp::endpoint& ep) {
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  // An adopted socket skips the options, bind and listen below. The acceptor owns fd only once
  // assign succeeds; otherwise fd is still ours, so it is closed and a fresh socket is opened.
  if (const int fd = takeInherited(ep); fd >= 0) {
    acceptor.assign(ep.protocol(), fd, ec);
    if (!ec) return {std::move(acceptor), {}};
    ::close(fd);
  }
  const std::string where = "listen tcp " + endpointText(ep) + ": ";
  acceptor.open(ep.protocol(), ec);
  if (ec) return {std::nullopt, where + "socket: " + base::errorText(ec)};
  // This and the v6-only option act at bind time, so both must come before it. Address reuse lets
  // a restart bind while old connections linger in TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ep.address().is_v6() && ep.address().is_unspecified()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(ep, ec);
  if (ec) return {std::nullopt, where + "bind: " + base::errorText(ec)};
  tuneClients(acceptor);
  acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return {std::nullopt, where + "listen: " + base::errorText(ec)};
  return {std::move(acceptor), {}};
}

}  // namespace net
