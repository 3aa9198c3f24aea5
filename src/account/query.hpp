#pragma once
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "account/answer.hpp"

namespace account {

// One query to the authorization service named by the `auth` setting, decoded with `authkey`
// (both read at each query). Silent: every failure is just nullopt.
boost::asio::awaitable<std::optional<AuthAnswer>> askService(std::string user, std::string password,
                                                             std::string nodeip);

}  // namespace account
