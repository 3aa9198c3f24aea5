#pragma once
#include <boost/beast/http/message.hpp>

#include <span>
#include <string>

namespace httpproxy {

// How a relayed body travels to the client.
enum class Framing {
  none,        // no body: HEAD, 1xx, 204, 304
  length,      // Content-Length, declared by the response or counted because the body has ended
  chunked,     // an HTTP/1.1 client, length unknown
  untilClose,  // an HTTP/1.0 client, length unknown: the body ends with the connection
};

// False for the answer to HEAD and for 1xx, 204 and 304: those carry no body.
bool bodyAllowed(const boost::beast::http::response_header<>& head, bool headRequest);

struct ResponseFacts {
  bool headRequest;
  bool clientHttp11;
  bool keepAlive;                  // what the client's request asked for
  bool bodyEnded;                  // the whole body is in firstBytes
  std::span<const char> firstBytes;  // what has arrived of the body before the head goes out
};

// Frames a relayed response as the server does what a handler writes: its Content-Length, else the
// counted length when the whole body is known, else chunked (or until close); a Date when there is
// none; a Content-Type sniffed from the first bytes when there is none (and the body is neither empty
// nor content-coded); and the Connection header for the keep-alive decision, which it returns (false
// when the body runs until close).
struct Framed {
  Framing framing;
  bool keepAlive;
};
Framed frameResponse(boost::beast::http::response_header<>& head, const ResponseFacts& facts);

}  // namespace httpproxy
