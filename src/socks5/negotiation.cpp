#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <memory>

#include "base/error_text.hpp"
#include "base/handshake_limit.hpp"
#include "base/output.hpp"
#include "base/token.hpp"
#include "guard/logins.hpp"
#include "net/address.hpp"
#include "socks5/messages.hpp"
#include "socks5/proxy.hpp"

namespace socks5 {

using namespace asio::experimental::awaitable_operators;

namespace {

std::string textOr(const tcp::endpoint& ep, const boost::system::error_code& ec) {
  return ec ? std::string() : net::endpointText(ep);
}

// One read per phase: what a read delivers is the whole message; nothing is reassembled.
asio::awaitable<std::optional<Bytes>> readPhase(proxy& p, std::array<std::uint8_t, 1024>& buf) {
  auto [ec, n] = co_await p.conn.async_read_some(asio::buffer(buf), base::useTuple);
  if (ec) {
    // A read cut short by the handshake's deadline says so.
    const auto state = co_await asio::this_coro::cancellation_state;
    const bool late = state.cancelled() != asio::cancellation_type::none;
    base::logLine("Error >>> p.conn.Read err:" + (late ? std::string("i/o timeout") : base::errorText(ec)));
    co_return std::nullopt;
  }
  co_return Bytes(buf.data(), n);
}

// Replies are fire-and-forget: a failed write shows up as a failed read later.
asio::awaitable<void> send(proxy& p, std::span<const std::uint8_t> bytes) {
  co_await asio::async_write(p.conn, asio::buffer(bytes.data(), bytes.size()), base::useTuple);
}

// Method selection, sub-negotiation and request; returns the verdict to act on, or nullopt to end.
asio::awaitable<std::optional<std::pair<RequestVerdict, std::string>>> negotiate(proxy& p) {
  // Freed before the relay starts, so a long-lived relay does not carry it. Only what a read delivered
  // is ever looked at, so it needs no clearing.
  auto buf = std::make_unique_for_overwrite<std::array<std::uint8_t, 1024>>();

  auto msg = co_await readPhase(p, *buf);
  if (!msg) co_return std::nullopt;
  const MethodVerdict methods = isMethodsOk(*msg);
  co_await send(p, methods.reply);
  if (!methods.ok) {
    base::logLine("WARN >>> from " + p.clientAddr + " request methods invalid.");
    co_return std::nullopt;
  }

  msg = co_await readPhase(p, *buf);
  if (!msg) co_return std::nullopt;
  Credentials cred = parseAuth(*msg);
  const guard::Verdict verdict = cred.complete
                                     ? co_await guard::socksLogin(p.clientIp, cred.user, cred.password, p.nodeIp())
                                     : guard::Verdict::refuse;
  if (verdict == guard::Verdict::unanswered) co_return std::nullopt;
  const bool accepted = verdict == guard::Verdict::accept;
  co_await send(p, authReply(cred.version, accepted));
  if (!accepted) co_return std::nullopt;

  msg = co_await readPhase(p, *buf);
  if (!msg) co_return std::nullopt;
  RequestVerdict req = parseRequest(*msg);
  switch (req.outcome) {
    case RequestOutcome::refuse: {
      const Reply refusal = reply(req.rep);
      co_await send(p, refusal);
      co_return std::nullopt;
    }
    case RequestOutcome::cutShort:
      co_return std::nullopt;
    case RequestOutcome::nullHost:
      base::logLine("WARN >>> get NULL dstAddr,return.");
      co_return std::nullopt;
    default:
      co_return std::make_pair(std::move(req), std::move(cred.user));
  }
}

}  // namespace

proxy::proxy(tcp::socket s) : conn(std::move(s)) {
  boost::system::error_code ec;
  const tcp::endpoint remote = conn.remote_endpoint(ec);
  clientAddr = textOr(remote, ec);
  clientIp = net::unmapped(remote.address());
  const tcp::endpoint local = conn.local_endpoint(ec);
  localAddr = textOr(local, ec);
  localIp = net::unmapped(local.address());
}

asio::awaitable<void> run(proxy p) {
  // A client that has not finished its handshake in time is cut off, so clients that connect and stall
  // cannot hold descriptors for ever.
  asio::steady_timer deadline(p.conn.get_executor(), base::handshakeLimit());
  auto outcome = co_await (negotiate(p) || deadline.async_wait(base::useTuple));
  if (outcome.index() == 1) co_return;
  auto& request = std::get<0>(outcome);
  if (!request) co_return;
  auto& [req, user] = *request;
  if (req.outcome == RequestOutcome::connect)
    co_await tcpProxy(p, std::move(req.host), req.port, std::move(user));
  else
    co_await udpProxy(p, std::move(req.host), req.port, std::move(user));
}  // p.conn closes here on every path

}  // namespace socks5
