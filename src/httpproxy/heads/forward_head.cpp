/*
 * Turns a client's request head into the one sent towards the target. It starts blank, takes the
 * target and Host from the origin, copies the client's other headers, then writes the framing and
 * Accept-Encoding itself. The flags returned beside the head record whether the body goes in
 * chunks and whether gzip was asked for.
 */
#include "httpproxy/heads/forward_head.hpp"

#include <boost/beast/core/string.hpp>

#include <array>

namespace httpproxy {

namespace http = boost::beast::http;

namespace {
// The last two are written anew from the body's framing; copied, they would survive when that
// framing is neither chunked nor a length.
constexpr std::array<std::string_view, 7> removed = {"Accept-Encoding",     "Proxy-Connection", "Proxy-Authenticate",
                                                     "Proxy-Authorization", "Connection",       "Transfer-Encoding",
                                                     "Content-Length"};

bool isRemoved(std::string_view name) {
  for (const auto r : removed)
    if (boost::beast::iequals(name, r)) return true;
  return false;
}
}  // namespace

ForwardHead forwardHead(const http::request_header<>& client, const httpserver::BodyFraming& body,
                        const Origin& origin, std::string_view absoluteUrl) {
  using Kind = httpserver::BodyFraming::Kind;
  ForwardHead out;
  auto& head = out.head;
  head.method_string(client.method_string());
  head.target(absoluteUrl.empty() ? std::string_view(origin.originForm) : absoluteUrl);
  head.version(11);
  head.set(http::field::host, origin.hostHeader);
  // insert keeps repeated headers, where set would leave just the last value.
  for (const auto& f : client)
    if (f.name() != http::field::host && !isRemoved(f.name_string())) head.insert(f.name_string(), f.value());
  out.chunked = body.kind == Kind::chunked;
  // Codings of "gzip" go out as "gzip, chunked", with chunked last.
  if (out.chunked)
    head.set(http::field::transfer_encoding, body.codings.empty() ? "chunked" : body.codings + ", chunked");
  else if (body.kind == Kind::length)
    head.set(http::field::content_length, std::to_string(body.length));
  out.askedGzip = client.method() != http::verb::head && client.find(http::field::range) == client.end();
  if (out.askedGzip) head.set(http::field::accept_encoding, "gzip");
  return out;
}

}  // namespace httpproxy
