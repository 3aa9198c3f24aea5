#include "console/answers.hpp"
#include "console/constant_time.hpp"
#include "console/handlers.hpp"
#include "guard/logins.hpp"
#include "runtime/settings.hpp"
#include "usage/metrics.hpp"

namespace console {

namespace {

constexpr std::string_view kBearer = "Bearer ";

Response unauthorized() {
  Response res = answerWith(http::status::unauthorized, "text/plain; charset=utf-8", "unauthorized\n");
  res.set(http::field::www_authenticate, "Bearer");
  return res;
}

}  // namespace

// A monitoring system scrapes with webpass as its bearer token; a wrong token counts as a wrong
// console password with the login throttle, so the page is no way around it.
boost::asio::awaitable<std::optional<Response>> metricsHandle(const Request& req,
                                                              const boost::asio::ip::address& client) {
  const std::string_view authorization = req[http::field::authorization];
  if (!authorization.starts_with(kBearer)) co_return unauthorized();
  const std::string& webpass = runtime::settings().webpass;
  const bool matches = !webpass.empty() && constantTimeEquals(authorization.substr(kBearer.size()), webpass);
  if (!matches) {
    if (co_await guard::consoleLogin(client, false) == guard::Verdict::unanswered) co_return std::nullopt;
    co_return unauthorized();
  }
  co_return answerWith(http::status::ok, "text/plain; version=0.0.4; charset=utf-8", usage::scrape());
}

}  // namespace console
