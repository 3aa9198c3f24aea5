/*
 * Holds a connection as a variant, either a bare TCP socket or a TLS stream that owns another
 * AnyStream, and adds TLS layers in place.
 */
#include "httpproxy/outbound/any_stream.hpp"

#include <boost/asio/ssl.hpp>

#include <openssl/x509.h>

#include "base/token.hpp"
#include "mylib/tls_client.hpp"

namespace httpproxy {

namespace ssl = asio::ssl;

AnyStream::AnyStream(tcp::socket socket) : layer_(std::move(socket)) {}
AnyStream::AnyStream(AnyStream&&) noexcept = default;
AnyStream& AnyStream::operator=(AnyStream&&) noexcept = default;
AnyStream::~AnyStream() = default;

AnyStream::executor_type AnyStream::get_executor() { return lowest_layer().get_executor(); }

tcp::socket& AnyStream::lowest_layer() {
  if (auto* s = std::get_if<tcp::socket>(&layer_)) return *s;
  // Recurses through ssl::stream into the AnyStream it wraps, so TLS inside TLS takes two steps
  // down to the socket.
  return std::get<std::unique_ptr<Tls>>(layer_)->lowest_layer();
}

bool AnyStream::tls() const { return std::holds_alternative<std::unique_ptr<Tls>>(layer_); }

asio::awaitable<std::string> AnyStream::startTls(const std::string& host) {
  auto stream = std::make_unique<Tls>(std::move(*this), mylib::tlsClientContext());
  const bool ready = mylib::prepareTlsClient(*stream, host);
  // Comes before the ready check because the move above emptied layer_: returning earlier would
  // leave a connection that already spoke TLS with a null pointer, which lowest_layer() follows.
  layer_ = std::move(stream);
  if (!ready) co_return "tls: cannot send the server name " + host;
  auto& tls = *std::get<std::unique_ptr<Tls>>(layer_);
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, base::useTuple);
  if (!ec) co_return std::string();
  std::string error = "tls: " + ec.message();
  if (const long v = SSL_get_verify_result(tls.native_handle()); v != X509_V_OK)
    error += ": " + std::string(X509_verify_cert_error_string(v));
  co_return error;
}

}  // namespace httpproxy
