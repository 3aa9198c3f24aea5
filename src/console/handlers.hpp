#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <memory>
#include <optional>

#include "console/http.hpp"
#include "console/session.hpp"
#include "console/session_manager.hpp"

// The console's routes, each called with the request's session already open. All but loginHandle run
// for a logged-in session only.
namespace console {

// The status page: "/" and every path that names nothing else.
Response rootHandle();
// GET: the login form; any other method: a login attempt with the password of a form post, judged by
// the login throttle of the client's address.
boost::asio::awaitable<std::optional<Response>> loginHandle(const Request& req, const boost::asio::ip::address& client,
                                                            SessionManager& sessions,
                                                            const std::shared_ptr<Session>& session);
Response logoutHandle(SessionManager& sessions, const std::shared_ptr<Session>& session);
// Cuts every SOCKS5 TCP relay of the account named by "userid".
Response disconnectHandle(const Request& req);
// "/metrics", for a bearer of webpass only and without a session; nullopt when the login throttle
// leaves a wrong token unanswered.
boost::asio::awaitable<std::optional<Response>> metricsHandle(const Request& req,
                                                              const boost::asio::ip::address& client);

}  // namespace console
