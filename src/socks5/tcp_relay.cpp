#include <boost/asio.hpp>

#include "account/usermanager.hpp"
#include "runtime/connlog.hpp"
#include "runtime/listen.hpp"
#include "runtime/output.hpp"
#include "runtime/stats.hpp"
#include "socks5/conn_manager.hpp"
#include "socks5/dial.hpp"
#include "socks5/proxy.hpp"
#include "socks5/relay.hpp"

namespace socks5 {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::array<std::uint8_t, 10> kSucceeded{0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 2> kUnreachable{0x05, 0x03};
constexpr std::chrono::seconds kDialLimit{60};
constexpr std::chrono::milliseconds kSettle{10};

asio::awaitable<void> refuse(proxy& p) {
  co_await asio::async_write(p.conn, asio::buffer(kUnreachable), kTuple);
}

}  // namespace

asio::awaitable<void> tcpProxy(proxy& p, std::string host, std::uint16_t port, std::string user) {
  const std::string target = host + ":" + std::to_string(port);
  const runtime::Resolved resolved = co_await runtime::resolveTcp(target);
  if (!resolved.endpoint) {
    runtime::logLine("Error >>> net.ResolveTcpAddr err:" + resolved.error);
    co_await refuse(p);
    co_return;
  }

  // Traffic leaves from the very address the client reached.
  std::optional<asio::ip::address> source;
  if (p.localIp.is_v4()) source = p.localIp;
  rst dialed = co_await TcpDial(source, *resolved.endpoint, kDialLimit);
  if (!dialed.tcn) {
    runtime::logLine("Error >>> net.DialTCP " + target + " err:" + dialed.error);
    co_await refuse(p);
    co_return;
  }
  tcp::socket& out = *dialed.tcn;

  asio::steady_timer settle(p.conn.get_executor(), kSettle);
  co_await settle.async_wait(kTuple);
  boost::system::error_code ignored;
  p.conn.set_option(tcp::no_delay(true), ignored);
  out.set_option(tcp::no_delay(true), ignored);
  co_await asio::async_write(p.conn, asio::buffer(kSucceeded), kTuple);

  Relay* relay = Relay::adopt(std::move(p.conn), std::move(out), user);
  runtime::stats().connCount.fetch_add(1);
  account::accounts().currOnlineAdd(user, +1);
  connections().set(relay->client(), user);
  runtime::outputLog("user:" + user + ",from:" + p.clientAddr + ",out:" + p.localAddr + ",to:" + target);
  relay->start();
}

}  // namespace socks5
