/*
 * Builds the console's HTTP responses: the HTML and plain-text helpers fix status and content type
 * and go through answerWith, while a redirect carries only a Location header and no body.
 */
#include "console/answers.hpp"

namespace console {

Response answerWith(http::status status, std::string_view contentType, std::string body) {
  // 11 is Beast's notation for HTTP/1.1.
  Response res{status, 11};
  res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  return res;
}

Response htmlAnswer(std::string body) {
  return answerWith(http::status::ok, "text/html; charset=utf-8", std::move(body));
}

Response plainAnswer(std::string body) {
  return answerWith(http::status::ok, "text/plain; charset=utf-8", std::move(body));
}

Response redirectTo(std::string_view location) {
  Response res{http::status::found, 11};
  res.set(http::field::location, location);
  return res;
}

}  // namespace console
