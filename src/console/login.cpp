#include "console/answers.hpp"
#include "console/constant_time.hpp"
#include "console/handlers.hpp"
#include "console/request_fields.hpp"
#include "guard/logins.hpp"
#include "runtime/settings.hpp"

namespace console {

namespace {

// One line, 166 bytes; no action, so it posts back here.
constexpr std::string_view kLoginForm =
    "<html><body><div><form name=\"form1\" method=\"post\">密码："
    "<input type=\"password\" name=\"password\" /> <input type=\"submit\" value=\"登录\"/> </form></div></body></html>";

// An empty webpass lets nobody in, not even with an empty password.
bool passwordMatches(const std::string& typed) {
  const std::string& webpass = runtime::settings().webpass;
  return !webpass.empty() && constantTimeEquals(typed, webpass);
}

}  // namespace

boost::asio::awaitable<std::optional<Response>> loginHandle(const Request& req, const boost::asio::ip::address& client,
                                                            SessionManager& sessions,
                                                            const std::shared_ptr<Session>& session) {
  if (req.method() == http::verb::get) co_return htmlAnswer(std::string(kLoginForm));
  // Only the posted form counts: a password in the query string would end up in logs and history.
  const auto typed = readFields(req).body.first("password");
  switch (co_await guard::consoleLogin(client, typed && passwordMatches(*typed))) {
    case guard::Verdict::unanswered: co_return std::nullopt;
    case guard::Verdict::refuse: co_return plainAnswer("password error");
    case guard::Verdict::accept: break;
  }
  // The login lives under a new id: an id the browser brought, perhaps planted by someone else, never
  // becomes a logged-in one.
  auto renewed = sessions.fresh();
  if (!renewed) co_return plainAnswer("login fail");
  sessions.remove(*session);
  renewed->session->set("isLogin", "1");
  sessions.save(renewed->session);
  Response res = redirectTo("/status");
  res.set(http::field::set_cookie, renewed->setCookie);
  co_return res;
}

}  // namespace console
