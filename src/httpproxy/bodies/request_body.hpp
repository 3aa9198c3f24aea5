#pragma once
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "httpproxy/bodies/body_source.hpp"
#include "httpserver/request_framing.hpp"
#include "httpserver/server.hpp"

namespace httpproxy {

// The client's side of one plain request: its head, its body read piece by piece as it arrives, and
// what the connection is fit for once the answer has gone out.
class RequestBody final : public BodySource {
 public:
  RequestBody(httpserver::Connection& conn, httpserver::HeadParser& head);

  boost::beast::http::request<boost::beast::http::buffer_body>& head() { return parser_.get(); }
  // How the body is delimited, as this parser reads it.
  httpserver::BodyFraming framing() const { return httpserver::requestFraming(parser_.get(), parser_); }

  // The next body bytes; a client waiting for "100 Continue" gets it before the first read.
  boost::asio::awaitable<Piece> read(std::span<char> out) override;
  std::optional<std::uint64_t> length() const override;

  // Whether the client may send its next request on this connection after an answer that allowed
  // keepAlive: only once the whole body has been read. A short rest is read and dropped here; a long
  // one, or one the client holds back until told to continue, closes the connection instead.
  boost::asio::awaitable<httpserver::After> settle(bool keepAlive);

  bool overran() const override { return overran_; }

 private:
  bool waitsForContinue() const;

  httpserver::Connection& conn_;
  boost::beast::http::request_parser<boost::beast::http::buffer_body> parser_;
  bool continued_ = false;
  bool overran_ = false;
};

}  // namespace httpproxy
