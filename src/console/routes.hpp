#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>

#include "console/http.hpp"

namespace console {

// The console's answer to one whole request from client, on the worker that serves its connection; the
// server loop gives it its version and length. It waits only while a CPU profile is taken or the login
// throttle holds a refusal; everything else is answered at once. A login the throttle leaves unanswered
// gets nothing, and so does a request whose connection (when there is one to watch) goes away meanwhile:
// a profile stops with it.
boost::asio::awaitable<std::optional<Response>> respond(const Request& req, boost::asio::ip::address client,
                                                        boost::asio::ip::tcp::socket* connection = nullptr);

}  // namespace console
