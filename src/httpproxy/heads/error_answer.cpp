/*
 * Builds the node's own text answers with a length that matches the finished body.
 */
#include "httpproxy/heads/error_answer.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

ErrorAnswer errorAnswer(std::string_view message, http::status status) {
  ErrorAnswer a;
  a.head.version(11);
  a.head.result(status);
  a.head.set(http::field::content_type, "text/plain; charset=utf-8");
  a.head.set("X-Content-Type-Options", "nosniff");
  a.body.assign(message).push_back('\n');
  // Counted after the line end is added: "destination not allowed" has 23 characters, so this says
  // 24.
  a.head.set(http::field::content_length, std::to_string(a.body.size()));
  return a;
}

}  // namespace httpproxy
