/*
 * Drives console::respond inside the test process, with no server in between. Requests are built
 * in memory, spawned together on one shared io_context and run on the calling thread until each
 * has completed. The login helper chains two such exchanges, carrying the cookie of the first
 * answer into the second request.
 */
#include "console_loop.hpp"

#include <boost/asio.hpp>

#include <optional>

#include "console/routes.hpp"
#include "runtime/settings.hpp"

namespace consoletest {

namespace asio = boost::asio;

Request makeRequest(http::verb method, std::string target, std::string cookie, std::string form) {
  Request req{method, target, 11};
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  if (!form.empty()) {
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = std::move(form);
  }
  // Content-Length is worked out from the body, so this comes after the body is in place.
  req.prepare_payload();
  return req;
}

std::vector<Response> respondAll(const std::vector<Request>& reqs) {
  static asio::io_context loop;
  // Answers are stored by request index, so they keep the order of the requests whichever finishes
  // first.
  std::vector<std::optional<Response>> out(reqs.size());
  std::size_t done = 0;
  for (std::size_t i = 0; i < reqs.size(); ++i)
    asio::co_spawn(loop, console::respond(reqs[i], asio::ip::make_address("127.0.0.1")),
                   [&, i](std::exception_ptr e, std::optional<Response> res) {
                     if (e) std::rethrow_exception(e);
                     out[i] = std::move(res);
                     ++done;
                   });
  while (done < reqs.size()) loop.run_one();
  std::vector<Response> answers;
  for (auto& r : out) answers.push_back(r ? std::move(*r) : Response{http::status::unknown, 11});  // unanswered
  return answers;
}

Response respondTo(const Request& req) { return respondAll({req}).front(); }

std::string cookieFrom(const Response& res) {
  const std::string_view set = res[http::field::set_cookie];
  // Attributes after the first semicolon are dropped. With no Set-Cookie at all the result is
  // empty.
  return std::string(set.substr(0, set.find(';')));
}

void useWebpass(std::string webpass) {
  runtime::Settings s;
  s.webpass = std::move(webpass);
  runtime::installSettings(std::move(s));
}

std::string loggedInCookie() {
  useWebpass("s3cret");
  const std::string first = cookieFrom(respondTo(makeRequest(http::verb::get, "/login")));
  const Response res = respondTo(makeRequest(http::verb::post, "/login", first, "password=s3cret"));
  // A failed login gives an empty string, which callers must check.
  if (res.result() != http::status::found || res[http::field::location] != "/status") return {};
  return cookieFrom(res);
}

}  // namespace consoletest
