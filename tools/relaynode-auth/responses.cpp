/*
 * Builds the service's HTTP responses, each carrying over the request's version and keep-alive
 * choice.
 */
#include "responses.hpp"

namespace authsvc {

namespace http = boost::beast::http;

Response respond(const Request& req, http::status status, std::string_view type, std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Sets the length header from the body, so it must come after the body is assigned.
  res.prepare_payload();
  return res;
}

Response text(const Request& req, http::status status) {
  return respond(req, status, "text/plain", std::string(http::obsolete_reason(status)) + "\n");
}

}  // namespace authsvc
