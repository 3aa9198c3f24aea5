#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <string>

#include "httpproxy/bodies/body_source.hpp"
#include "usage/meter.hpp"

namespace httpproxy {

// What the client's request said that shapes the answer.
struct ClientRequest {
  bool keepAlive;
  bool http11;
  bool headRequest;
};

struct Relayed {
  std::uint64_t bytes = 0;  // body bytes written to the client
  std::string error;        // of the copy, empty when it completed
  bool keepAlive = false;   // whether the connection may carry the next request
};

// Sends head and then the body from source to the client, streaming through one bounded buffer. The
// head goes out framed as the server frames what a handler writes, once the first body bytes are in
// (enough of them to sniff a missing Content-Type). A body that breaks off is never made to look
// complete: it was declared with its length or sent chunked without the last chunk, and the
// connection closes. A body whose framing crosses its ceiling before the head went out is answered
// with a 502 in its place (error still tells what broke the body).
// A meter, when given, counts the head's and the body's bytes down as they go.
boost::asio::awaitable<Relayed> relayResponse(boost::asio::ip::tcp::socket& client,
                                              boost::beast::http::response_header<> head, BodySource& body,
                                              const ClientRequest& request, usage::Meter* meter = nullptr);

}  // namespace httpproxy
