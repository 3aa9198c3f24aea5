#pragma once
// How a client reaches the generator's own target server: straight (the ceiling), through the
// bare forwarder (which always forwards to that server), through a SOCKS5 proxy, or through an HTTP
// proxy's CONNECT tunnel.
#include "socks5_client.hpp"

#include <chrono>
#include <optional>
#include <utility>

namespace loadgen {

struct Route {
  enum class Kind { direct, forwarder, socks5, http } kind = Kind::direct;
  tcp::endpoint hop;  // the forwarder or the proxy
  Credentials who;
  // The loopback address to connect from; none: the kernel's choice. Each source address has a port
  // range of its own towards one destination, which a hundred thousand connections need.
  std::optional<asio::ip::address> from;
};

// The same first hop reached as plain TCP: an HTTP proxy's plain requests are spoken to it directly.
inline Route plainTcp(Route route) {
  if (route.kind == Route::Kind::http) route.kind = Route::Kind::forwarder;
  return route;
}

// When each step of opening a stream ended; a step the route does not take ends with the one before.
// An HTTP tunnel's login and request are one step, counted as the request.
struct Steps {
  Clock::time_point start, connected, loggedIn, ready;
};

// What a SOCKS5 route asks for once logged in: a CONNECT to the target, or a BIND that the server
// refuses, which ends the session after the login alone.
enum class Request { connect, refusedBind };

// A connected stream to `target`, ready for the first payload byte; abandoned after `limit`.
awaitable<std::pair<error_code, tcp::socket>> openStream(const Route& route, const tcp::endpoint& target,
                                                        std::chrono::milliseconds limit, Steps* steps = nullptr,
                                                        Request request = Request::connect);

}  // namespace loadgen
