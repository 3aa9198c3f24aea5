#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <cstdio>

#include "base/error_text.hpp"
#include "base/gauges.hpp"
#include "base/output.hpp"
#include "base/token.hpp"
#include "net/address.hpp"
#include "net/listen.hpp"
#include "runtime/stats.hpp"
#include "socks5/live_count.hpp"
#include "socks5/proxy.hpp"
#include "socks5/udp_association.hpp"
#include "socks5/udp_header.hpp"

namespace socks5 {

using namespace asio::experimental::awaitable_operators;

namespace {

struct BoundSocket {
  udp::socket socket;
  udp::endpoint at;
};

// The association's socket on the node address the client reached, port chosen by the system; nullopt
// after the failure's log line.
asio::awaitable<std::optional<BoundSocket>> openAssociation(proxy& p) {
  const net::Resolved local = co_await net::resolveTcp(p.localAddr);
  if (!local.endpoint) {
    base::logLine("Fatal >>>ResolveTCPAddr err:" + local.error);
    co_return std::nullopt;
  }
  const udp::endpoint bindAt(local.endpoint->address(), 0);
  udp::socket s(p.conn.get_executor());
  boost::system::error_code ec;
  s.open(bindAt.protocol(), ec);
  if (!ec) s.bind(bindAt, ec);
  if (ec) {
    base::logLine("Fatal >>>ListenUDP err:listen udp " + net::endpointText(bindAt) + ": " +
                     base::errorText(ec));
    co_return std::nullopt;
  }
  const udp::endpoint at = s.local_endpoint(ec);
  if (ec) {
    base::logLine("Fatal >>>ResolveUDPAddr err:" + base::errorText(ec));
    co_return std::nullopt;
  }
  co_return BoundSocket{std::move(s), at};
}

std::string udpPrefix(std::uint64_t serial) {
  char text[32];
  std::snprintf(text, sizeof text, "udp >>> #%08llx", static_cast<unsigned long long>(serial));
  return text;
}

asio::ip::address clientIpOf(const proxy& p) {
  boost::system::error_code ec;
  return net::unmapped(p.conn.remote_endpoint(ec).address());
}

// Keeps the control connection open and returns when it ends: the client closed it, it failed, or
// keep-alive declared the client gone. Whatever the client sends on it meanwhile means nothing.
asio::awaitable<void> udpKeepAlive(tcp::socket& conn) {
  boost::system::error_code ec;
  conn.set_option(asio::socket_base::keep_alive(true), ec);
  conn.non_blocking(true, ec);
  // What arrives is read as it comes and dropped, into a scratch buffer of the worker's.
  thread_local std::array<std::uint8_t, 1024> dropped;
  for (;;) {
    if (std::tie(ec) = co_await conn.async_wait(tcp::socket::wait_read, base::useTuple); ec) co_return;
    while (conn.read_some(asio::buffer(dropped), ec), !ec) {
    }
    if (ec != asio::error::would_block) co_return;  // end of stream or a failure
  }
}

// The end of the control connection is the end of the association: closing the socket ends `read`.
asio::awaitable<void> closeWithControl(tcp::socket& conn, udp::socket& sock) {
  co_await udpKeepAlive(conn);
  boost::system::error_code ignored;
  sock.close(ignored);
}

asio::awaitable<void> udpServ(udp::socket& sock, tcp::socket& control, std::string user, asio::ip::address clientIp,
                              bool ipv6) {
  const std::uint64_t serial = runtime::stats().udpSerial.fetch_add(1) + 1;
  const LiveCount counted(user, &base::udpAssociations());
  uServ association(udpPrefix(serial), std::move(user), clientIp, ipv6);
  // Cut, the association ends as when its control connection does.
  association.meter.cutWith(sock.get_executor(), [&control] {
    boost::system::error_code ignored;
    control.close(ignored);
  });
  co_await association.read(sock);
}  // uncounted here, once; a socket that fails on its own uncounts before the control connection ends

}  // namespace

// The request's own address and port are not used: the client says where to send in every datagram.
asio::awaitable<void> udpProxy(proxy& p, std::string, std::uint16_t, std::string user) {
  auto bound = co_await openAssociation(p);
  if (!bound) co_return;
  const auto reply = udpAssociateReply(bound->at.address(), bound->at.port());
  co_await asio::async_write(p.conn, asio::buffer(reply), base::useTuple);
  co_await (closeWithControl(p.conn, bound->socket) &&
            udpServ(bound->socket, p.conn, std::move(user), clientIpOf(p), bound->at.address().is_v6()));
}  // the UDP socket closes here; the negotiation then closes the control connection

}  // namespace socks5
