#pragma once
// How a client reaches the generator's own target server: straight (the ceiling), through the
// bare forwarder (which always forwards to that server), or through a SOCKS5 proxy.
#include "socks5_client.hpp"

#include <chrono>
#include <utility>

namespace loadgen {

struct Route {
  enum class Kind { direct, forwarder, socks5 } kind = Kind::direct;
  tcp::endpoint hop;  // the forwarder or the proxy
  Credentials who;
};

// A connected stream to `target`, ready for the first payload byte; abandoned after `limit`.
awaitable<std::pair<error_code, tcp::socket>> openStream(const Route& route, const tcp::endpoint& target,
                                                        std::chrono::milliseconds limit);

}  // namespace loadgen
