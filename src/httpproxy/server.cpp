/*
 * Routes a request by its method: CONNECT ends as takenOver whatever serveConnect did, any other
 * method with the verdict of serveRequest.
 */
#include "httpproxy/server.hpp"

#include "httpproxy/engine/engine.hpp"

namespace httpproxy {

boost::asio::awaitable<httpserver::After> MyHttpProxySrv(httpserver::Connection& conn, httpserver::HeadParser& head) {
  Engine engine = proxyHttp(conn);
  if (head.get().method_string() == "CONNECT") {
    co_await engine.serveConnect(conn, head);
    co_return httpserver::After::takenOver;
  }
  co_return co_await engine.serveRequest(conn, head);
}

}  // namespace httpproxy
