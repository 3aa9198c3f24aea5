/*
 * Relays a response in two phases through one buffer. It first reads ahead far enough to choose
 * the framing and sniff a type, then writes the head, and then alternates between writing the held
 * bytes and reading the next piece. The variables pending, ended and error carry the state of the
 * last read from the first phase into the second, so the bytes read ahead are the first ones
 * written.
 */
#include "httpproxy/bodies/response_relay.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "base/error_text.hpp"
#include "base/token.hpp"
#include "httpproxy/bodies/body_writer.hpp"
#include "httpproxy/heads/error_answer.hpp"
#include "httpproxy/heads/framing.hpp"
#include "httpproxy/heads/sniff.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

boost::asio::awaitable<Relayed> relayResponse(boost::asio::ip::tcp::socket& client, http::response_header<> head,
                                              BodySource& body, const ClientRequest& request, usage::Meter* meter) {
  const BodyBuffer buffer(body.length());
  std::size_t pending = 0;
  bool ended = false;
  std::string error;
  if (bodyAllowed(head, request.headRequest)) {
    const bool sniff = head.find(http::field::content_type) == head.end() &&
                       head.find(http::field::content_encoding) == head.end();
    // Without sniffing one byte is enough: it tells an empty body from one with content before the
    // head is framed.
    const std::size_t want = sniff ? sniffLength : 1;
    while (pending < want && !ended && error.empty()) {
      // Reads append behind what is held. A body declared as 10 bytes gets an 11-byte buffer, so
      // after all 10 have arrived there is still room for the read that finds the end.
      const Piece p = co_await body.read(buffer.all().subspan(pending));
      pending += p.size;
      error = p.error;
      ended = p.size == 0 && p.error.empty();
    }
  }
  // Framing past the ceiling before the head went out: the client hears that its target failed, not a
  // head whose body then breaks off, and may go on with its next request.
  if (!error.empty() && body.overran()) {
    const ErrorAnswer failed = errorAnswer(error, http::status::bad_gateway);
    FixedBody text(failed.body);
    // This recurses only once, because FixedBody keeps the default overran(), which is false.
    Relayed out = co_await relayResponse(client, failed.head, text, request);
    out.error = std::move(error);
    co_return out;
  }

  const Framed framed = frameResponse(head, {request.headRequest, request.http11, request.keepAlive, ended,
                                             buffer.all().first(pending)});
  http::response<http::empty_body> message(std::move(head));
  http::response_serializer<http::empty_body> serializer(message);
  auto [ec, n] = co_await http::async_write_header(client, serializer, base::useTuple);
  // Counted before the error check, so a head that was only partly written still counts for the
  // bytes that went out.
  if (meter) meter->down(n);
  if (ec) co_return Relayed{0, base::errorText(ec), false};
  if (framed.framing == Framing::none) co_return Relayed{0, error, framed.keepAlive && error.empty()};

  BodyWriter<boost::asio::ip::tcp::socket> writer(client, framed.framing == Framing::chunked);
  Relayed out;
  for (;;) {
    if (pending > 0) {
      if (auto ec = co_await writer.write(buffer.all().first(pending)); ec) {
        error = base::errorText(ec);
        break;
      }
      out.bytes += pending;
      if (meter) meter->down(pending);
    }
    // Tested after the write, so bytes that arrived together with an error still reach the client.
    if (!error.empty() || ended) break;
    const Piece p = co_await body.read(buffer.all());
    pending = p.size;
    error = p.error;
    ended = p.size == 0 && p.error.empty();
  }
  if (error.empty())
    if (auto ec = co_await writer.finish(); ec) error = base::errorText(ec);
  out.error = std::move(error);
  out.keepAlive = framed.keepAlive && out.error.empty();
  co_return out;
}

}  // namespace httpproxy
