#pragma once
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "account/login_rules.hpp"

namespace account {

// SOCKS5 login: cache answer, or one query to the authorization service; enforces the connection limit.
boost::asio::awaitable<CheckOutcome> userCheck(std::string user, std::string password, std::string nodeip);
// HTTP proxy login: the same query, no connection limit.
boost::asio::awaitable<CheckOutcome> httpUserChek(std::string user, std::string password, std::string nodeip);

// The cache's own answer to each check, or nullopt when the check would ask the service.
std::optional<bool> cachedUserCheck(const std::string& user, const std::string& password, const std::string& nodeip);
std::optional<bool> cachedHttpUserChek(const std::string& user, const std::string& password,
                                       const std::string& nodeip);

}  // namespace account
