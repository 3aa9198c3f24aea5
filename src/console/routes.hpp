#pragma once
#include <boost/asio/awaitable.hpp>

#include "console/http.hpp"

namespace console {

// The console's answer to one whole request, on the worker that serves its connection; the server loop
// gives it its version and length. It waits only while a CPU profile is taken; everything else is
// answered at once.
boost::asio::awaitable<Response> respond(const Request& req);

}  // namespace console
