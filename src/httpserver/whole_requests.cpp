#include "httpserver/whole_requests.hpp"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <tuple>

#include "base/token.hpp"
#include "httpserver/deadline.hpp"
#include "net/http_buffer.hpp"

namespace httpserver {

Handler wholeRequests(Respond respond, std::uint64_t bodyLimit) {
  return [respond = std::move(respond), bodyLimit](Connection& c, HeadParser& head) -> asio::awaitable<After> {
    http::request_parser<http::string_body> parser(std::move(head));
    parser.body_limit(bodyLimit);
    // The head was read without a body limit: a declared length is judged here, before any of it is read.
    boost::system::error_code ec = http::error::body_limit;
    auto read = [&]() -> asio::awaitable<void> {
      std::tie(ec, std::ignore) = co_await http::async_read(c.socket, c.buffer, parser, base::useTuple);
    };
    if (const auto declared = parser.content_length(); !declared || *declared <= bodyLimit)
      if (!co_await byDeadline(c.socket.get_executor(), c.bodyDue, read())) co_return After::close;
    if (ec == http::error::body_limit) {
      co_await refuse(c, http::status::payload_too_large);
    } else if (net::overCeiling(ec)) {
      co_await refuse(c, http::status::bad_request);  // an endless chunk-size line or trailer section
    }
    if (ec) co_return After::close;
    Request req = parser.release();
    std::optional<Response> answer = co_await respond(req, c);
    if (!answer) co_return After::close;
    Response& res = *answer;
    const bool keepAlive = res.keep_alive() && req.keep_alive();
    res.version(req.version());
    res.keep_alive(keepAlive);
    res.prepare_payload();
    // The answer to HEAD is the head alone, with the length the body would have.
    http::response_serializer<http::string_body> out(res);
    boost::system::error_code writeError;
    if (req.method() == http::verb::head) {
      std::tie(writeError, std::ignore) = co_await http::async_write_header(c.socket, out, base::useTuple);
    } else {
      std::tie(writeError, std::ignore) = co_await http::async_write(c.socket, out, base::useTuple);
    }
    co_return !writeError && res.keep_alive() ? After::keepAlive : After::close;
  };
}

Response textResponse(http::status status, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(body);
  return res;
}

}  // namespace httpserver
