#pragma once
#include <boost/beast/http/message.hpp>

#include <string_view>

#include "httpproxy/request_target.hpp"

namespace httpproxy {

// The head a plain request travels on with: HTTP/1.1, the target in origin form (absolute form towards
// an upstream proxy), Host from the URL whatever the client sent, every client header except
// Accept-Encoding, Proxy-Connection, Proxy-Authenticate, Proxy-Authorization and Connection, and
// "Accept-Encoding: gzip" unless the request is HEAD or asks for a Range.
struct ForwardHead {
  boost::beast::http::request_header<> head;
  bool askedGzip;
};
ForwardHead forwardHead(const boost::beast::http::request_header<>& client, const Origin& origin,
                        std::string_view absoluteUrl = {});

}  // namespace httpproxy
