/*
 * Builds the 407 refusal, as a head alone or, for a tunnel, as complete wire text.
 */
#include "httpproxy/heads/refusal.hpp"

#include <boost/beast/http/write.hpp>

#include <sstream>

namespace httpproxy {

namespace http = boost::beast::http;

http::response_header<> refusalHead() {
  http::response_header<> head;
  head.version(11);
  head.result(http::status::proxy_authentication_required);
  head.set(http::field::content_length, std::to_string(refusalBody.size()));
  head.set(http::field::proxy_authenticate, "Basic realm=login");
  head.set("Proxy-Connection", "close");
  return head;
}

std::string tunnelRefusal() {
  std::ostringstream wire;
  // Streaming the head also writes the blank line that ends it, so the body can follow directly.
  wire << refusalHead() << refusalBody;
  return std::move(wire).str();
}

}  // namespace httpproxy
