#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <optional>
#include <string>

#include "httpproxy/bodies/request_body.hpp"
#include "httpproxy/engine/engine_log.hpp"
#include "httpproxy/heads/auth.hpp"
#include "httpproxy/outbound/dialer.hpp"
#include "httpproxy/outbound/exchange.hpp"
#include "httpproxy/outbound/exchange_watch.hpp"
#include "httpproxy/upstream/proxy_url.hpp"
#include "httpserver/server.hpp"

namespace httpproxy {

// The forward-proxy engine of one request: made by proxyHttp when the request arrives and dropped
// when it is done. A tunnel outlives it with nothing of it but its two connections and its WARN lines.
class Engine {
 public:
  Engine(bool verbose, Dialer dial, std::string nodeip, Check check, const std::optional<ProxyUrl>& tunnelProxy);

  // A request whose method is "CONNECT": the engine takes the client connection over for good.
  boost::asio::awaitable<void> serveConnect(httpserver::Connection& conn, httpserver::HeadParser& head);
  // Any other request: forwarded, refused or answered; the connection goes on or closes as returned.
  boost::asio::awaitable<httpserver::After> serveRequest(httpserver::Connection& conn,
                                                         httpserver::HeadParser& head);

 private:
  // Why a request did not go on: the words of its failure (empty when it did), and whether the
  // destination policy refused its target.
  struct NotSent {
    std::string error;
    bool refused = false;
  };
  // Sends the request on through the outbound client and reads the response's head into exchange,
  // under watch.
  boost::asio::awaitable<NotSent> forward(boost::beast::http::request_header<>& req, const boost::urls::url& url,
                                          std::string_view absoluteUrl, RequestBody& client, ExchangeWatch& watch,
                                          std::optional<Exchange>& exchange, usage::Meter& meter);

  EngineLog log_;
  Dialer dial_;
  std::string nodeip_;
  Check check_;
  const std::optional<ProxyUrl>& tunnelProxy_;
};

// A fresh engine for one request on conn: verbose from the settings; bound to the client's local
// address when it is IPv4, unbound for IPv6; checking logins with httpUserChek behind the throttle of
// the client's address.
Engine proxyHttp(const httpserver::Connection& conn);

}  // namespace httpproxy
