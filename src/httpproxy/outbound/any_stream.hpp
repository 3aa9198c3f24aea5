#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>
#include <variant>

namespace httpproxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An outbound connection that is plain TCP or TLS over another such connection: TLS to a target, to
// an upstream proxy, or to a target through a TLS upstream proxy's tunnel. It reads and writes like
// a socket, so Beast's parsers and Asio's composed operations run over it unchanged.
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = tcp::socket;

  explicit AnyStream(tcp::socket socket);
  AnyStream(AnyStream&&) noexcept;
  AnyStream& operator=(AnyStream&&) noexcept;
  ~AnyStream();

  executor_type get_executor();
  // The TCP connection under every layer.
  tcp::socket& lowest_layer();
  bool tls() const;

  // The TLS client handshake over this connection, verifying the certificate against the trusted
  // roots and host (a name, sent by SNI, or an address); the connection speaks TLS afterwards.
  // The error text is empty on success.
  asio::awaitable<std::string> startTls(const std::string& host);

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return initiate([](auto& layer, const Buffers& b, Handler h) { layer.async_read_some(b, std::move(h)); },
                    buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return initiate([](auto& layer, const Buffers& b, Handler h) { layer.async_write_some(b, std::move(h)); },
                    buffers, std::forward<Token>(token));
  }

 private:
  using Handler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using Tls = asio::ssl::stream<AnyStream>;
  static tcp::socket& lower(tcp::socket& s) { return s; }
  static Tls& lower(std::unique_ptr<Tls>& s) { return *s; }

  // Runs op on the top layer. The handler is type-erased on the way down: TLS over this stream calls
  // back into it with handlers of its own, and without erasure each layer would name a new handler
  // type without end.
  template <class Op, class Buffers, class Token>
  auto initiate(Op op, const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, op](Handler handler, const Buffers& b) {
          std::visit([&](auto& layer) { op(lower(layer), b, std::move(handler)); }, layer_);
        },
        token, buffers);
  }

  std::variant<tcp::socket, std::unique_ptr<Tls>> layer_;
};

}  // namespace httpproxy
