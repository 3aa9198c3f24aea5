#include "route.hpp"

#include "http_client.hpp"

#include <netinet/in.h>

#include <cerrno>
#include <memory>

namespace loadgen {
namespace {

// Binding with port 0 would take a port for every destination at once; the port is left to connect().
error_code bindSource(tcp::socket& s, const asio::ip::address& from) {
  error_code ec;
  s.open(tcp::v4(), ec);
  const int on = 1;
  if (!ec && ::setsockopt(s.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) != 0)
    ec = error_code(errno, boost::system::system_category());
  if (!ec) s.bind(tcp::endpoint(from, 0), ec);
  return ec;
}

}  // namespace

awaitable<std::pair<error_code, tcp::socket>> openStream(const Route& route, const tcp::endpoint& target,
                                                        std::chrono::milliseconds limit, Steps* steps, Request request) {
  Steps local;
  Steps& at = steps ? *steps : local;
  at.start = Clock::now();
  tcp::socket s(co_await asio::this_coro::executor);
  // A stalled server must not stall the run: closing the socket fails whatever step is pending.
  // The flag keeps a firing that was already queued from touching the socket once it is handed out.
  auto done = std::make_shared<bool>(false);
  asio::steady_timer watchdog(s.get_executor(), limit);
  watchdog.async_wait([&s, done](error_code ec) {
    if (!ec && !*done) s.close();
  });
  const bool direct = route.kind == Route::Kind::direct;
  error_code ec;
  if (route.from) ec = bindSource(s, *route.from);
  if (!ec) std::tie(ec) = co_await s.async_connect(direct ? target : route.hop, tok);
  if (!ec) s.set_option(tcp::no_delay(true), ec);
  at.connected = at.loggedIn = Clock::now();
  if (!ec && route.kind == Route::Kind::socks5) {
    ec = co_await socks5Login(s, route.who);
    at.loggedIn = Clock::now();
    // Plain ifs: g++ 12 runs both co_awaits of a conditional expression.
    if (!ec && request == Request::connect) ec = co_await socks5Connect(s, target);
    if (!ec && request == Request::refusedBind) ec = co_await socks5Bind(s);
  }
  if (!ec && route.kind == Route::Kind::http) ec = co_await httpConnect(s, route.who, target);
  at.ready = Clock::now();
  if (!ec && !s.is_open()) ec = asio::error::timed_out;
  *done = true;
  co_return std::pair{ec, std::move(s)};
}

}  // namespace loadgen
