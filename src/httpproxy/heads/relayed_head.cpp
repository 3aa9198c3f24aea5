/*
 * Copies a target's response head for the client, leaving out the fields that framedHere picks.
 */
#include "httpproxy/heads/relayed_head.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

namespace {
bool framedHere(http::field f, bool decodedGzip) {
  switch (f) {
    case http::field::transfer_encoding:
    case http::field::connection:
    case http::field::keep_alive:
      return true;
    case http::field::content_encoding:
    // Both describe the compressed bytes: a 300-byte gzip body that unpacks to 1000 would be cut
    // off at 300.
    case http::field::content_length:
      return decodedGzip;
    default:
      return false;
  }
}
}  // namespace

http::response_header<> relayedHead(const http::response_header<>& from, bool decodedGzip) {
  http::response_header<> head;
  head.version(11);
  head.result(from.result_int());
  // A code Beast does not know, such as 299, has no standard phrase to fall back on.
  if (head.result() == http::status::unknown) head.reason(from.reason());
  for (const auto& f : from)
    if (!framedHere(f.name(), decodedGzip)) head.insert(f.name_string(), f.value());
  return head;
}

}  // namespace httpproxy
