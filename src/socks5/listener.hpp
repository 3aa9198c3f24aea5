#pragma once
#include <boost/asio/awaitable.hpp>

#include <string>

namespace socks5 {

// Serves one SOCKS5 listening address "host:port". Returns only when the address cannot be resolved
// or listened on; once listening it accepts for the rest of the process's life.
boost::asio::awaitable<void> startSocks(std::string address);

}  // namespace socks5
