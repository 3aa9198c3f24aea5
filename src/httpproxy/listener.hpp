#pragma once
#include <boost/asio/awaitable.hpp>

#include <string>

namespace httpproxy {

// Prints the listener's banner, then serves HTTP proxy clients on address "host:port" for the rest of
// the process's life. Returns at once, silently, when address cannot be resolved or listened on.
boost::asio::awaitable<void> startHttpProxy(std::string address);

}  // namespace httpproxy
