#pragma once
#include <boost/asio/awaitable.hpp>

#include "httpserver/server.hpp"

namespace httpproxy {

// The handler of every HTTP proxy listener: each request gets a fresh engine from proxyHttp, which
// serves it; a CONNECT takes the connection over.
boost::asio::awaitable<httpserver::After> MyHttpProxySrv(httpserver::Connection& conn, httpserver::HeadParser& head);

}  // namespace httpproxy
