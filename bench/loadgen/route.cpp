#include "route.hpp"

#include "http_client.hpp"

#include <memory>

namespace loadgen {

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
  auto [ec] = co_await s.async_connect(direct ? target : route.hop, tok);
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
