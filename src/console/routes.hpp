#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "console/http.hpp"

namespace console {

// The console's answer to one whole request, on the worker that serves its connection; the server loop
// gives it its version and length. It waits only while a CPU profile is taken; everything else is
// answered at once. A request whose client (when there is one to watch) goes away meanwhile is given
// up: a profile stops with it.
boost::asio::awaitable<Response> respond(const Request& req, boost::asio::ip::tcp::socket* client = nullptr);

}  // namespace console
