#pragma once
// A small HTTP/1.1 test server on 127.0.0.1: each connection gets one request read up to the blank
// line, answered with the raw bytes the handler returns, then closed. With a TLS context it first
// does the server handshake and reports the name the client sent by SNI.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Request {
  std::string head;    // request line and header fields, through the blank line
  std::string target;  // the request line's target
  std::string sni;     // empty for plain HTTP or without SNI
};

class LoopbackServer {
 public:
  using Handler = std::function<std::string(const Request&)>;

  LoopbackServer(asio::io_context& io, Handler handler, asio::ssl::context* tls = nullptr)
      : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        handler_(std::move(handler)),
        tls_(tls) {
    asio::co_spawn(io, acceptLoop(), asio::detached);
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  const std::vector<Request>& requests() const { return requests_; }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (!tls_) co_return co_await answer(socket, "");
    asio::ssl::stream<tcp::socket&> stream(socket, *tls_);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    co_await answer(stream, sni ? sni : "");
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  }

  template <class Stream>
  asio::awaitable<void> answer(Stream& stream, std::string sni) {
    std::string in;
    auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(in), "\r\n\r\n",
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    Request req{in.substr(0, n), "", std::move(sni)};
    const auto first = req.head.find(' '), second = req.head.find(' ', first + 1);
    req.target = req.head.substr(first + 1, second - first - 1);
    requests_.push_back(req);
    const std::string out = handler_(req);
    co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
  }

  tcp::acceptor acceptor_;
  Handler handler_;
  asio::ssl::context* tls_;
  std::vector<Request> requests_;
};

}  // namespace testing_support
