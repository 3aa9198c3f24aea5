#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <string>

#include "guard/verdict.hpp"

// The node's three login paths behind one process-wide throttle of refused logins per client address.
namespace guard {

// The environment variable that turns the throttle on; absent or empty leaves it off.
inline constexpr const char* kThrottleVariable = "RELAYNODE_LOGIN_THROTTLE";

// Reads the variable once, before any login: empty when it is absent or valid, else the one line to
// print before the node stops.
std::string startThrottle();

// SOCKS5 (userCheck) and HTTP proxy (httpUserChek) logins from client.
boost::asio::awaitable<Verdict> socksLogin(boost::asio::ip::address client, std::string user, std::string password,
                                           std::string nodeip);
boost::asio::awaitable<Verdict> httpLogin(boost::asio::ip::address client, std::string user, std::string password,
                                          std::string nodeip);
// A console login whose password has been compared already.
boost::asio::awaitable<Verdict> consoleLogin(boost::asio::ip::address client, bool passwordMatches);

}  // namespace guard
