/*
 * Relays bytes between a client and a target with two coroutines, one per direction, that share a
 * Tunnel holding both connections, the log and the meter. Each runs until its own read or write
 * fails, end of stream included; the Tunnel goes with the last reference, which closes the
 * sockets.
 */
#include "httpproxy/outbound/tls_tunnel.hpp"

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <memory>

#include "base/error_text.hpp"
#include "base/spawn.hpp"
#include "base/token.hpp"
#include "httpproxy/bodies/body_source.hpp"

namespace httpproxy {

namespace asio = boost::asio;

namespace {

struct Tunnel {
  Tunnel(tcp::socket c, AnyStream t, const EngineLog& l, std::unique_ptr<usage::Meter> m)
      : client(std::move(c)), target(std::move(t)), log(l), meter(std::move(m)) {}
  // The last direction to end holds the last reference and closes both, the client first.
  ~Tunnel() {
    boost::system::error_code ignored;
    client.close(ignored);
    target.lowest_layer().close(ignored);
  }
  tcp::socket client;
  AnyStream target;
  EngineLog log;
  std::unique_ptr<usage::Meter> meter;
};

// A TLS peer may close without a close_notify, which Asio reports as stream_truncated; that counts
// as a normal end here.
bool orderlyEnd(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// The tunnel argument keeps alive the object that from and to refer into.
template <class From, class To>
asio::awaitable<void> copy(std::shared_ptr<Tunnel> tunnel, From& from, To& to, bool upload) {
  PieceBuffer buffer;
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), base::useTuple);
    if (n > 0) {
      auto [wec, w] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), base::useTuple);
      // Counts what was written, even by a failed write: with 1000 bytes read and 400 sent, the
      // meter gets 400.
      if (tunnel->meter) upload ? tunnel->meter->up(w) : tunnel->meter->down(w);
      if (wec) ec = wec;
    }
    if (!ec) continue;
    if (!orderlyEnd(ec)) tunnel->log.warn("Error copying to client: " + base::errorText(ec));
    co_return;
  }
}

}  // namespace

void startTlsTunnel(tcp::socket client, AnyStream target, const EngineLog& log, std::unique_ptr<usage::Meter> meter) {
  const auto ex = client.get_executor();
  auto tunnel = std::make_shared<Tunnel>(std::move(client), std::move(target), log, std::move(meter));
  // The callback takes a raw pointer because the tunnel owns the meter: a shared_ptr held there
  // would form a cycle and keep the tunnel from being destroyed.
  if (tunnel->meter)
    tunnel->meter->cutWith(ex, [t = tunnel.get()] {
      boost::system::error_code ignored;
      t->client.close(ignored);
      t->target.lowest_layer().close(ignored);
    });
  base::spawnTask(ex, copy(tunnel, tunnel->client, tunnel->target, true));
  base::spawnTask(ex, copy(tunnel, tunnel->target, tunnel->client, false));
}

}  // namespace httpproxy
