#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One client connection as a handler sees it.
struct Connection {
  tcp::socket socket;
  beast::flat_buffer buffer;  // bytes read beyond what has been parsed, never more than the head limit
  tcp::endpoint local;        // the node's end (IPv4 clients of a dual-stack listener unmapped)
  tcp::endpoint remote;
  // When the body of the request in hand must have arrived, for handlers that read bodies whole.
  std::optional<std::chrono::steady_clock::time_point> bodyDue;
};

// A request whose head has been read; its body, if any, is still to be read.
using HeadParser = http::request_parser<http::empty_body>;

// What became of the connection once a request was answered.
enum class After { keepAlive, close, takenOver };

// Answers one request: reads its body from the connection, writes the answer, and says whether the
// connection serves another request, is to be closed, or has been taken over (a tunnel).
using Handler = std::function<asio::awaitable<After>(Connection&, HeadParser&)>;

struct Limits {
  // A larger head is refused with 431. It is also the ceiling on every other piece of framing the
  // connection's reads hold at once (a chunk-size line with its extensions, a trailer section): a
  // client that crosses it while its body is read is closed, after a 400 where no answer went out yet.
  std::size_t headBytes = 64 * 1024;
  std::optional<std::chrono::seconds> idle;   // between requests; none: wait for ever
  // From the connection's start, or from the first byte of a later request, to the end of its head;
  // a client that takes longer is closed. None: no limit.
  std::optional<std::chrono::seconds> head;
  // From the end of a head to the end of its body, for handlers that read bodies whole. None: no limit.
  std::optional<std::chrono::seconds> body;
};

// Answers status with its code and reason phrase as plain text, asking the client to close.
asio::awaitable<void> refuse(Connection& c, http::status status);

// Serves requests on one accepted connection until the client ends it (end of stream is the normal
// exit), a handler closes it or takes it over; returns at once, the connection owning itself. A
// malformed head gets 400 (so does one whose body's length is ambiguous), an oversized one 431, and the
// connection is closed. Between requests a connection holds its socket and one wait for readability:
// no parser, no buffer, no task. keep, if any, is held until the connection ends.
void serve(tcp::socket socket, std::shared_ptr<const Handler> handler, Limits limits = {},
           std::shared_ptr<void> keep = {});

}  // namespace httpserver
