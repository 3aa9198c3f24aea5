/*
 * Decides how a relayed body is delimited for the client and completes the head to match.
 * chooseFraming picks the framing; frameResponse writes the headers it calls for and returns it
 * with the keep-alive decision. A Transfer-Encoding already in the head is not removed here, so
 * callers pass a head without one.
 */
#include "httpproxy/heads/framing.hpp"

#include <ctime>

#include "base/http_date.hpp"
#include "httpproxy/heads/sniff.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

bool bodyAllowed(const http::response_header<>& head, bool headRequest) {
  const unsigned code = head.result_int();
  return !headRequest && code >= 200 && code != 204 && code != 304;
}

namespace {

Framing chooseFraming(const http::response_header<>& head, const ResponseFacts& facts) {
  // Tested before the length, since a 304 or an answer to HEAD may declare a Content-Length and
  // still has no body.
  if (!bodyAllowed(head, facts.headRequest)) return Framing::none;
  if (head.find(http::field::content_length) != head.end() || facts.bodyEnded) return Framing::length;
  return facts.clientHttp11 ? Framing::chunked : Framing::untilClose;
}

}  // namespace

Framed frameResponse(http::response_header<>& head, const ResponseFacts& facts) {
  const Framing framing = chooseFraming(head, facts);
  // Reached only when the body has ended, so firstBytes is all of it; an empty body gives "0".
  if (framing == Framing::length && head.find(http::field::content_length) == head.end())
    head.set(http::field::content_length, std::to_string(facts.firstBytes.size()));
  if (framing == Framing::chunked) head.set(http::field::transfer_encoding, "chunked");
  if (head.find(http::field::date) == head.end()) head.set(http::field::date, base::httpDate(std::time(nullptr)));
  if (bodyAllowed(head, facts.headRequest) && !facts.firstBytes.empty() &&
      head.find(http::field::content_type) == head.end() && head.find(http::field::content_encoding) == head.end())
    head.set(http::field::content_type, sniffContentType(facts.firstBytes));

  // A body that runs until close overrides the client's wish to keep the connection.
  const bool keepAlive = facts.keepAlive && framing != Framing::untilClose;
  // HTTP/1.1 connections persist by default, so only an older client is told "keep-alive".
  if (!keepAlive)
    head.set(http::field::connection, "close");
  else if (!facts.clientHttp11)
    head.set(http::field::connection, "keep-alive");
  return {framing, keepAlive};
}

}  // namespace httpproxy
