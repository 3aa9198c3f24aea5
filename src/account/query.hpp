#pragma once
#include <boost/asio/awaitable.hpp>

#include <string>

#include "account/answer.hpp"

namespace account {

// One query to the authorization service named by the `auth` setting, decoded with `authkey`
// (both read at each query). Silent: a failure to ask or to read the answer is an empty reply.
boost::asio::awaitable<ServiceReply> askService(std::string user, std::string password, std::string nodeip);

}  // namespace account
