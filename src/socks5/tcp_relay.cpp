#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "account/usermanager.hpp"
#include "limiter/registry.hpp"
#include "runtime/connlog.hpp"
#include "runtime/listen.hpp"
#include "runtime/output.hpp"
#include "runtime/stats.hpp"
#include "socks5/conn_manager.hpp"
#include "socks5/copy.hpp"
#include "socks5/dial.hpp"
#include "socks5/proxy.hpp"

namespace socks5 {

using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::array<std::uint8_t, 10> kSucceeded{0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 2> kUnreachable{0x05, 0x03};
constexpr std::chrono::seconds kDialLimit{60};
constexpr std::chrono::milliseconds kSettle{10};

void closeBoth(tcp::socket& target, tcp::socket& client) {
  boost::system::error_code ignored;
  target.close(ignored);
  client.close(ignored);
}

asio::awaitable<void> refuse(proxy& p) {
  co_await asio::async_write(p.conn, asio::buffer(kUnreachable), kTuple);
}

// Each direction takes its account's limiter once, when it starts, and keeps it for its whole life.
asio::awaitable<void> copyPaced(tcp::socket& from, tcp::socket& to, const std::string& limiterKey) {
  co_await copyStream(from, to, limiter::limiters().find(limiterKey));
}

asio::awaitable<void> download(tcp::socket& client, tcp::socket& target, const std::string& user) {
  co_await copyPaced(target, client, user + "-down");
  closeBoth(target, client);
}

asio::awaitable<void> upload(tcp::socket& client, tcp::socket& target, const std::string& user) {
  co_await copyPaced(client, target, user + "-up");
  runtime::stats().connCount.fetch_sub(1);
  account::accounts().currOnlineAdd(user, -1);
  connections().del(client);
  closeBoth(target, client);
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

  runtime::stats().connCount.fetch_add(1);
  account::accounts().currOnlineAdd(user, +1);
  connections().set(p.conn, user, p.conn.get_executor());
  runtime::outputLog("user:" + user + ",from:" + p.clientAddr + ",out:" + p.localAddr + ",to:" + target);

  // No half-close: whichever direction ends first closes both connections, which ends the other.
  co_await (upload(p.conn, out, user) && download(p.conn, out, user));
}

}  // namespace socks5
