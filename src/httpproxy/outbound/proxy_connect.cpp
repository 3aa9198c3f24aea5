/*
 * Turns a connection to an upstream proxy into a tunnel by a CONNECT exchange. Dial, optional TLS
 * to the proxy, request and answer follow in that order, and the first to fail returns a Through
 * with no stream and the error's text. Callers tell success by the stream.
 */
#include "httpproxy/outbound/proxy_connect.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

#include "base/error_text.hpp"
#include "base/token.hpp"
#include "httpproxy/heads/auth.hpp"
#include "net/http_buffer.hpp"

namespace httpproxy {

namespace http = boost::beast::http;

boost::asio::awaitable<Through> connectThrough(const ProxyUrl& proxy, const Dialer& dial, std::string target) {
  net::rst dialed = co_await dial.upstream(proxy.address());
  if (!dialed.tcn) co_return Through{std::nullopt, {}, std::move(dialed.error)};
  AnyStream stream(std::move(*dialed.tcn));
  if (proxy.tls())
    if (auto error = co_await stream.startTls(proxy.host); !error.empty()) co_return Through{std::nullopt, {}, error};

  http::request<http::empty_body> connect(http::verb::connect, target, 11);
  connect.set(http::field::host, target);
  if (proxy.credentials) connect.set(http::field::proxy_authorization, basicAuthorization(*proxy.credentials));
  if (auto [ec, n] = co_await http::async_write(stream, connect, base::useTuple); ec)
    co_return Through{std::nullopt, {}, "proxyconnect: " + base::errorText(ec)};

  auto buffer = net::httpReadBuffer();
  http::response_parser<http::empty_body> answer;
  answer.skip(true);  // a tunnel's answer has no body: what follows its head is the target's
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, answer, base::useTuple); ec)
    co_return Through{std::nullopt, {}, "proxyconnect: " + base::errorText(ec)};
  const auto& head = answer.get();
  // Stricter than the 2xx range: a 204 fails like a 407, with its code and reason put in the
  // error.
  if (head.result_int() != 200)
    co_return Through{std::nullopt, {},
                      "proxyconnect: upstream answered " + std::to_string(head.result_int()) + " " +
                          std::string(head.reason())};
  // The parser has consumed the head, so the buffer holds just what came behind it: a read of the
  // head plus 5 bytes leaves 5.
  co_return Through{std::move(stream), boost::beast::buffers_to_string(buffer.data()), {}};
}

}  // namespace httpproxy
