/*
 * Takes Basic credentials from a proxy request and puts them to the account check. A header that
 * is absent or does not parse ends in the default refusal without the check being called.
 */
#include "httpproxy/heads/auth.hpp"

#include "base/base64.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

std::optional<Credentials> basicCredentials(std::string_view value) {
  const auto blank = value.find(' ');
  if (blank == std::string_view::npos || value.substr(0, blank) != "Basic") return std::nullopt;
  const auto decoded = base::decodeBase64(value.substr(blank + 1));
  if (!decoded) return std::nullopt;
  // Splits at the first colon: "bob:a:b" gives user "bob" and password "a:b".
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::string basicAuthorization(std::string_view credentials) { return "Basic " + base::encodeBase64(credentials); }

boost::asio::awaitable<Authorization> authHttpProxy(http::fields& request, std::string nodeip, const Check& check) {
  const auto it = request.find(http::field::proxy_authorization);
  // Copied before the erase, which destroys the field the iterator points to.
  const std::string value = it == request.end() ? std::string() : std::string(it->value());
  request.erase(http::field::proxy_authorization);
  auto credentials = basicCredentials(value);
  if (!credentials) co_return Authorization{};
  // The user goes as a copy because the result still needs it; the password is moved.
  const guard::Verdict verdict = co_await check(credentials->user, std::move(credentials->password), std::move(nodeip));
  co_return Authorization{verdict, std::move(credentials->user)};
}

}  // namespace httpproxy
