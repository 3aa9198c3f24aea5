#include "console/routes.hpp"

#include <boost/asio/this_coro.hpp>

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

}  // namespace

asio::awaitable<std::optional<Response>> respond(const Request& req, asio::ip::address client) {
  SessionManager* sessions = consoleSessions(co_await asio::this_coro::executor);
  auto opened = sessions ? sessions->open(req) : std::nullopt;
  if (!opened) co_return plainAnswer("system error");
  std::optional<Response> res = co_await route(req, client, *sessions, opened->session);
  if (res && !opened->setCookie.empty()) res->set(http::field::set_cookie, opened->setCookie);
  co_return res;
}

}  // namespace console
