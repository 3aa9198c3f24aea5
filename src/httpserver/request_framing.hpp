#pragma once
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <string>

namespace httpserver {

// How a request's body is delimited, decided once from its head and from what the parser made of it.
// The server refuses an ambiguous request; a proxy frames the body it passes on from this alone, so
// nobody after the node can read the body another way than the node did.
struct BodyFraming {
  enum class Kind {
    none,
    length,
    chunked,
    // Transfer-Encoding that does not end in one chunked, beside Content-Length, or in HTTP/1.0:
    // RFC 9112 wants a 400 and the connection closed.
    ambiguous,
  };
  Kind kind = Kind::none;
  std::uint64_t length = 0;  // for length
  std::string codings;       // for chunked: the codings applied before it ("gzip"), identity left out
};

BodyFraming requestFraming(const boost::beast::http::request_header<>& head,
                           const boost::beast::http::basic_parser<true>& parser);

}  // namespace httpserver
