#pragma once
#include <boost/asio/awaitable.hpp>

#include <string>

namespace account {

// SOCKS5 login: cache answer, or one query to the authorization service; enforces the connection limit.
boost::asio::awaitable<bool> userCheck(std::string user, std::string password, std::string nodeip);
// HTTP proxy login: the same query, no connection limit.
boost::asio::awaitable<bool> httpUserChek(std::string user, std::string password, std::string nodeip);

}  // namespace account
