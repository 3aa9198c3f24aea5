/*
 * Builds a 500 answer as plain text, the message followed by a line end, with a head that states
 * no body length.
 */
#include "httpproxy/error_answer.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

ErrorAnswer errorAnswer(std::string_view message) {
  ErrorAnswer a;
  a.head.version(11);
  a.head.result(http::status::internal_server_error);
  a.head.set(http::field::content_type, "text/plain; charset=utf-8");
  a.head.set("X-Content-Type-Options", "nosniff");
  a.body.assign(message).push_back('\n');
  return a;
}

}  // namespace httpproxy
