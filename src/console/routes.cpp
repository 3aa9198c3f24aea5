#include "console/routes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <sys/socket.h>

#include "base/token.hpp"
#include "console/answers.hpp"
#include "console/diagnostics/pages.hpp"
#include "console/handlers.hpp"
#include "console/request_fields.hpp"
#include "console/session_manager.hpp"

namespace console {

namespace asio = boost::asio;

namespace {

// Every route accepts every method; only the login page tells GET apart.
asio::awaitable<std::optional<Response>> route(const Request& req, const asio::ip::address& client,
                                               SessionManager& sessions, const std::shared_ptr<Session>& session) {
  const std::string_view path = pathOf(req);
  if (path == "/login") co_return co_await loginHandle(req, client, sessions, session);
  if (!session->loggedIn()) co_return redirectTo("/login");
  if (path == "/logout") co_return logoutHandle(sessions, session);
  if (path == "/disconnectUser") co_return disconnectHandle(req);
  if (const auto page = diagnostics::find(path)) co_return co_await page(req);
  co_return rootHandle();
}

// Returns once the client has closed or reset its connection; a client that sends on (a pipelined
// request) is there, and then this waits until cancelled.
asio::awaitable<void> departure(asio::ip::tcp::socket& client) {
  if (auto [ec] = co_await client.async_wait(asio::ip::tcp::socket::wait_read, base::useTuple); ec) co_return;
  char next;
  if (::recv(client.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) co_return;
  asio::steady_timer never(client.get_executor(), asio::steady_timer::time_point::max());
  co_await never.async_wait(base::useTuple);
}

// A client that went away is answered with nothing: its connection just closes.
asio::awaitable<std::optional<Response>> routeWhileThere(const Request& req, const asio::ip::address& client,
                                                         SessionManager& sessions,
                                                         const std::shared_ptr<Session>& session,
                                                         asio::ip::tcp::socket* connection) {
  using namespace asio::experimental::awaitable_operators;
  if (!connection) co_return co_await route(req, client, sessions, session);
  auto first = co_await (route(req, client, sessions, session) || departure(*connection));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<Response>> respond(const Request& req, asio::ip::address client,
                                                 asio::ip::tcp::socket* connection) {
  // A scraper keeps no cookie: a session per scrape would only fill the table.
  if (pathOf(req) == "/metrics") co_return co_await metricsHandle(req, client);
  SessionManager* sessions = consoleSessions(co_await asio::this_coro::executor);
  auto opened = sessions ? sessions->open(req) : std::nullopt;
  if (!opened) co_return plainAnswer("system error");
  std::optional<Response> res = co_await routeWhileThere(req, client, *sessions, opened->session, connection);
  // A login answers with the cookie of the session it made instead.
  if (res && !opened->setCookie.empty() && res->find(http::field::set_cookie) == res->end())
    res->set(http::field::set_cookie, opened->setCookie);
  co_return res;
}

}  // namespace console
