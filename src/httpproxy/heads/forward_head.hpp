#pragma once
#include <boost/beast/http/message.hpp>

#include <string_view>

#include "httpproxy/heads/request_target.hpp"
#include "httpserver/request_framing.hpp"

namespace httpproxy {

// The head a plain request travels on with: HTTP/1.1, the target in origin form (absolute form towards
// an upstream proxy), Host from the URL whatever the client sent, every client header except
// Accept-Encoding, Proxy-Connection, Proxy-Authenticate, Proxy-Authorization and Connection, and
// "Accept-Encoding: gzip" unless the request is HEAD or asks for a Range. The body's framing is never
// the client's Transfer-Encoding or Content-Length as sent: it says how the node itself sends the body
// on, from how it read it.
struct ForwardHead {
  boost::beast::http::request_header<> head;
  bool askedGzip;
  bool chunked;  // the body goes on in chunks
};
ForwardHead forwardHead(const boost::beast::http::request_header<>& client, const httpserver::BodyFraming& body,
                        const Origin& origin, std::string_view absoluteUrl = {});

}  // namespace httpproxy
