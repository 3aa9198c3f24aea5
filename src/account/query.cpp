#include "account/query.hpp"

#include "account/queryurl.hpp"
#include "mylib/httpget.hpp"
#include "runtime/settings.hpp"

namespace account {

boost::asio::awaitable<std::optional<AuthAnswer>> askService(std::string user, std::string password,
                                                             std::string nodeip) {
  const auto& settings = runtime::settings();
  const std::string body = co_await mylib::HttpGet(authQueryUrl(settings.auth, user, password, nodeip));
  if (body.empty()) co_return std::nullopt;
  co_return decodeAnswer(body, settings.authkey);
}

}  // namespace account
