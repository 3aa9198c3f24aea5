// A request head as the HTTP listeners read it, then as the proxy takes it apart. A head that parses
// written out again parses to the same head; one byte less of it is only ever "need more"; a target
// that parses keeps its text; a CONNECT target always names a port; and the head a plain request
// travels on parses as one head, carrying the origin's Host, none of the hop-by-hop fields, every
// other field of the client in its order, and framing that a reader takes exactly as the node took
// the client's.
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "httpproxy/heads/forward_head.hpp"
#include "httpproxy/heads/request_target.hpp"
#include "httpserver/request_framing.hpp"
#include "httpserver/server.hpp"

namespace {

namespace http = boost::beast::http;
using fuzz::require;

// The head of a read as the server judges it: the whole head within the listener's limit, no verdict
// on the body yet. need_more while the head is incomplete, another error for a refused head.
struct Parsed {
  boost::system::error_code ec;
  std::size_t used = 0;
  http::request_header<> head;
  httpserver::BodyFraming framing;
};
Parsed parseHead(std::string_view wire) {
  httpserver::HeadParser parser;
  parser.header_limit(static_cast<std::uint32_t>(httpserver::Limits{}.headBytes));
  parser.body_limit(boost::none);
  Parsed p;
  p.used = parser.put(boost::asio::buffer(wire.data(), wire.size()), p.ec);
  if (!p.ec && !parser.is_header_done()) p.ec = http::error::need_more;
  if (p.ec) return p;
  p.head = parser.get().base();
  p.framing = httpserver::requestFraming(p.head, parser);
  return p;
}

bool sameFraming(const httpserver::BodyFraming& a, const httpserver::BodyFraming& b) {
  return a.kind == b.kind && a.length == b.length && a.codings == b.codings;
}

std::string written(const http::request_header<>& head) {
  std::ostringstream out;
  out << head;
  return out.str();
}

using Fields = std::vector<std::pair<std::string, std::string>>;
Fields fieldsOf(const http::request_header<>& head) {
  Fields f;
  for (const auto& field : head) f.emplace_back(field.name_string(), field.value());
  return f;
}

bool sameHead(const http::request_header<>& a, const http::request_header<>& b) {
  return a.method_string() == b.method_string() && a.target() == b.target() && a.version() == b.version() &&
         fieldsOf(a) == fieldsOf(b);
}

// Parses as exactly one head, nothing left over.
Parsed reparsed(const std::string& wire) {
  Parsed again = parseHead(wire);
  require(!again.ec && again.used == wire.size());
  return again;
}

// Fields the node sets itself, or drops.
bool hopByHop(std::string_view name) {
  for (std::string_view hop : {"Accept-Encoding", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
                               "Connection", "Host", "Transfer-Encoding", "Content-Length"})
    if (boost::beast::iequals(name, hop)) return true;
  return false;
}

void checkForwardHead(const Parsed& client, const httpproxy::Origin& origin) {
  const httpproxy::ForwardHead out = httpproxy::forwardHead(client.head, client.framing, origin);
  const Parsed again = reparsed(written(out.head));
  const http::request_header<>& sent = again.head;
  require(sameHead(sent, out.head));
  require(sameFraming(again.framing, client.framing));
  require(out.chunked == (client.framing.kind == httpserver::BodyFraming::Kind::chunked));
  require(sent.version() == 11 && sent.target() == origin.originForm);
  require(sent.count(http::field::host) == 1 && sent[http::field::host] == origin.hostHeader);
  Fields kept;
  for (const auto& [name, value] : fieldsOf(client.head))
    if (!hopByHop(name)) kept.emplace_back(name, value);
  Fields carried;
  for (const auto& [name, value] : fieldsOf(sent))
    if (!hopByHop(name)) carried.emplace_back(name, value);
  require(carried == kept);
  for (std::string_view hop : {"Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization", "Connection"})
    require(sent.find(hop) == sent.end());
  require(out.askedGzip == (sent[http::field::accept_encoding] == "gzip"));
}

void checkTarget(const Parsed& parsed) {
  const http::request_header<>& head = parsed.head;
  const std::string_view target = head.target();
  if (head.method_string() == "CONNECT") {
    const std::string dialled = httpproxy::withDefaultPort(target);
    require(dialled.starts_with(target));
    require(httpproxy::withDefaultPort(dialled) == dialled);  // a port, once there, is kept
    return;
  }
  const httpproxy::RequestTarget t = httpproxy::readTarget(target);
  if (t.kind == httpproxy::RequestTarget::Kind::malformed) return;
  require(t.url.buffer() == target);
  if (t.kind != httpproxy::RequestTarget::Kind::absolute) return;
  const httpproxy::OriginOrError o = httpproxy::originOf(t.url);
  require(o.origin.has_value() != !o.error.empty());
  if (!o.origin) return;
  require(o.origin->originForm.starts_with('/'));
  require(o.origin->authority.ends_with(":" + o.origin->port));
  // The server refuses an ambiguous body with 400: such a head never travels on.
  if (parsed.framing.kind != httpserver::BodyFraming::Kind::ambiguous) checkForwardHead(parsed, *o.origin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire = fuzz::text({data, size});
  const Parsed p = parseHead(wire);
  if (p.ec) return 0;
  require(p.used <= wire.size());
  require(parseHead(wire.substr(0, p.used - 1)).ec == http::error::need_more);
  require(sameHead(reparsed(written(p.head)).head, p.head));
  checkTarget(p);
  return 0;
}
