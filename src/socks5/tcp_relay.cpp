#include <boost/asio.hpp>

#include "base/error_text.hpp"
#include "base/output.hpp"
#include "base/test_seams.hpp"
#include "base/token.hpp"
#include "guard/destinations.hpp"
#include "limiter/registry.hpp"
#include "net/dial.hpp"
#include "net/resolver.hpp"
#include "relay/relay.hpp"
#include "runtime/connlog.hpp"
#include "socks5/live_count.hpp"
#include "socks5/messages.hpp"
#include "socks5/proxy.hpp"
#include "usage/meter.hpp"

namespace socks5 {

namespace {

constexpr std::chrono::milliseconds kSettle{10};

std::chrono::seconds dialLimit() {
  static const std::chrono::seconds limit =
      base::shortenedForTests(base::TestSeam::dialSeconds, std::chrono::seconds(60));
  return limit;
}

asio::awaitable<void> refuse(proxy& p, Rep code) {
  const Reply bytes = reply(code);
  co_await asio::async_write(p.conn, asio::buffer(bytes), base::useTuple);
}

}  // namespace

asio::awaitable<void> tcpProxy(proxy& p, std::string host, std::uint16_t port, std::string user) {
  const std::string target = host + ":" + std::to_string(port);
  const net::Lookup found = co_await net::lookupHost(host);
  // A client that reached an IPv6 address leaves from it, so its targets' IPv6 addresses come first.
  const auto ip = net::pickAddress(found.addresses, p.localIp.is_v6());
  if (!ip) {
    base::logLine("Error >>> net.ResolveTcpAddr err:" + found.error);
    co_await refuse(p, Rep::networkUnreachable);
    co_return;
  }
  if (!guard::destinationAllowed(*ip)) {
    guard::reportDenied(user, *ip, port);
    co_await refuse(p, Rep::notAllowed);
    co_return;
  }

  // Traffic leaves from the very address the client reached.
  net::rst dialed = co_await net::TcpDial(p.localIp, tcp::endpoint(*ip, port), dialLimit());
  if (!dialed.tcn) {
    base::logLine("Error >>> net.DialTCP " + target + " err:" + dialed.error);
    co_await refuse(p, Rep::networkUnreachable);
    co_return;
  }
  tcp::socket& out = *dialed.tcn;

  asio::steady_timer settle(p.conn.get_executor(), kSettle);
  co_await settle.async_wait(base::useTuple);
  // The client connection has had no-delay since it was accepted (net::listenTcp).
  boost::system::error_code ignored;
  out.set_option(tcp::no_delay(true), ignored);
  const Reply succeeded = reply(Rep::succeeded);
  co_await asio::async_write(p.conn, asio::buffer(succeeded), base::useTuple);

  // Each direction is paced by the account's limiter of the moment, looked up once for the relay's life.
  auto relay =
      relay::Relay::make(std::move(p.conn), std::move(out),
                         relay::RelayPolicy{.uploadPacer = limiter::limiters().find(user + "-up"),
                                            .downloadPacer = limiter::limiters().find(user + "-down"),
                                            .errorClosesBoth = true,
                                            .meter = std::make_unique<usage::Meter>(user, usage::Service::socks5Tcp)});
  relay->hold(std::make_unique<LiveRelay>(*relay, user));
  runtime::outputLog("user:" + user + ",from:" + p.clientAddr + ",out:" + p.localAddr + ",to:" + target);
  relay::Relay::start(std::move(relay));
}

}  // namespace socks5
