// CONNECT: the tunnel decision, the target side (direct or through the upstream proxy), the exact
// replies, and the relay that then owns both connections.
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "base/error_text.hpp"
#include "base/output.hpp"
#include "base/token.hpp"
#include "httpproxy/engine/engine.hpp"
#include "httpproxy/heads/refusal.hpp"
#include "httpproxy/heads/request_target.hpp"
#include "httpproxy/outbound/proxy_connect.hpp"
#include "httpproxy/outbound/tls_tunnel.hpp"
#include "relay/relay.hpp"
#include "usage/meter.hpp"

namespace httpproxy {

namespace asio = boost::asio;

namespace {

constexpr std::string_view accepted = "HTTP/1.0 200 OK\r\n\r\n";
constexpr std::string_view badGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
constexpr std::string_view forbidden = "HTTP/1.1 403 Forbidden\r\n\r\n";  // the destination policy's

// The relay calls back a plain function, which holds no engine; a tunnel's engine has counted exactly
// one request, so the line carries 1 like every line of the engine.
void copyEnded(relay::Side, const boost::system::error_code& error) {
  if (error && error != asio::error::eof)
    base::logLine(engineLine(1, "WARN", "Error copying to client: " + base::errorText(error)));
}

template <class Stream>
asio::awaitable<boost::system::error_code> writeAll(Stream& s, std::string_view bytes) {
  if (bytes.empty()) co_return boost::system::error_code{};
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes), base::useTuple);
  co_return ec;
}

}  // namespace

asio::awaitable<void> Engine::serveConnect(httpserver::Connection& conn, httpserver::HeadParser& head) {
  log_.countRequest();
  tcp::socket client = std::move(conn.socket);
  // Bytes the client sent behind its head (a TLS hello, say) belong to the target.
  const std::string early = boost::beast::buffers_to_string(conn.buffer.data());
  conn.buffer.consume(conn.buffer.size());

  log_.info("Running 1 CONNECT handlers");
  std::string host(head.get().target());
  Authorization auth = co_await authHttpProxy(head.get(), nodeip_, check_);
  const bool accept = auth.verdict == guard::Verdict::accept;
  log_.info(std::string("on 0th handler: ") + (accept ? "accept " : "reject ") + host);
  boost::system::error_code ec;
  if (auth.verdict == guard::Verdict::unanswered) {
    client.close(ec);
    co_return;
  }
  if (!accept) {
    if (auto wec = co_await writeAll(client, tunnelRefusal()); wec)
      log_.warn("Cannot write response that reject http CONNECT: " + base::errorText(wec));
    client.close(ec);
    co_return;
  }

  host = withDefaultPort(host);
  dial_.user = std::move(auth.user);
  Through target;
  bool refused = false;
  if (tunnelProxy_) {
    refused = dial_.refusedThroughUpstream(host);
    if (!refused) target = co_await connectThrough(*tunnelProxy_, dial_, host);
  } else if (net::rst dialed = co_await dial_(host); dialed.tcn) {
    target.stream.emplace(std::move(*dialed.tcn));
  } else {
    refused = dialed.refused.has_value();
  }
  if (!target.stream) {
    if (auto wec = co_await writeAll(client, refused ? forbidden : badGateway); wec)
      log_.warn("Error responding to client: " + base::errorText(wec));
    if (client.close(ec); ec) log_.warn("Error closing client connection: " + base::errorText(ec));
    co_return;
  }

  log_.info("Accepting CONNECT to " + host);
  // Failed writes here are not answered: the relay ends with its first failed read or write.
  co_await writeAll(client, accepted);
  co_await writeAll(client, target.leftover);
  co_await writeAll(*target.stream, early);
  auto meter = std::make_unique<usage::Meter>(dial_.user, usage::Service::httpTunnel);
  if (target.stream->tls()) {
    startTlsTunnel(std::move(client), std::move(*target.stream), log_, std::move(meter));
    co_return;
  }
  relay::RelayPolicy policy;
  policy.onDirectionEnd = copyEnded;
  policy.meter = std::move(meter);
  tcp::socket& targetSocket = target.stream->lowest_layer();
  relay::Relay::start(relay::Relay::make(std::move(client), std::move(targetSocket), std::move(policy)));
}

}  // namespace httpproxy
