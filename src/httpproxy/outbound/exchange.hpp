#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>

#include <optional>
#include <string>

#include "httpproxy/bodies/body_source.hpp"
#include "httpproxy/bodies/target_body.hpp"
#include "httpproxy/outbound/any_stream.hpp"
#include "httpproxy/outbound/exchange_watch.hpp"
#include "usage/meter.hpp"

namespace httpproxy {

// The outbound side of one plain request: the request written on its connection, then the
// response's head read back. Each method answers the words of a failure, empty on success. The
// connection is in watch's care while the exchange lasts, and every read and write on it is marked as
// a wait on the target.
class Exchange {
 public:
  Exchange(AnyStream stream, bool askedGzip, ExchangeWatch& watch);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Writes head, then the body from client as it arrives, in chunks when told; meter counts the head's
  // and the body's bytes up.
  boost::asio::awaitable<std::string> send(boost::beast::http::request_header<> head, bool chunked,
                                           BodySource& client, usage::Meter& meter);
  // Reads the response's head, passing over interim 1xx answers (but 101, which ends the exchange).
  boost::asio::awaitable<std::string> receive(bool headRequest);

  const boost::beast::http::response_header<>& response() const { return parser_->get(); }
  // We asked for gzip and got it: the body goes on decoded.
  bool decodes() const;
  // Whether the response's head crossed the ceiling of what we hold (receive then failed).
  bool overran() const { return overran_; }
  TargetBody body() { return TargetBody(stream_, buffer_, *parser_, decodes(), watch_.waits()); }

 private:
  AnyStream stream_;
  bool askedGzip_;
  ExchangeWatch& watch_;
  TargetWaits& waits_;
  boost::beast::flat_buffer buffer_;
  std::optional<ResponseParser> parser_;
  bool overran_ = false;
};

}  // namespace httpproxy
