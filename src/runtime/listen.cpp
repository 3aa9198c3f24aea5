/*
 * Turns "host:port" text into an endpoint, opens a listening socket on an endpoint and accepts
 * connections from it. Failures come back as values: resolveTcp and listenTcp fill in an error
 * text instead of an endpoint or acceptor, and acceptOne yields nullopt. An accepted socket runs
 * on the executor of the next worker, not on the acceptor's.
 */
#include "runtime/listen.hpp"

#include <boost/asio.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <charconv>
#include <chrono>

#include "runtime/address.hpp"
#include "runtime/error_text.hpp"
#include "runtime/workers.hpp"

namespace runtime {

namespace {
// Makes an awaited operation return its error code as the first tuple element instead of throwing
// it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kKeepAliveSeconds = 15;

// The port of "host:port" when it is a plain decimal number in range.
std::optional<unsigned short> numericPort(const std::string& text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "80x" parses as 80 and only the
  // end check rejects it.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}
}  // namespace

asio::awaitable<Resolved> resolveTcp(std::string address) {
  auto hp = splitHostPort(address);
  if (!hp) co_return Resolved{std::nullopt, "address " + address + ": missing port in address"};
  // "::" is no IPv4 literal, so an empty host goes through the resolver and normally comes back as
  // the IPv6 wildcard, which listenTcp opens for IPv4 too.
  if (hp->host.empty()) hp->host = "::";
  // Literal IPv4 addresses, the common case, skip the resolver thread altogether.
  boost::system::error_code bad;
  const auto v4 = asio::ip::make_address_v4(hp->host, bad);
  // Both parts must be numeric: a service name such as "http" as the port still needs the
  // resolver.
  if (const auto port = numericPort(hp->port); !bad && port) co_return Resolved{tcp::endpoint(v4, *port), {}};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(hp->host, hp->port, kTuple);
  if (ec) co_return Resolved{std::nullopt, "lookup " + hp->host + ": " + errorText(ec)};
  std::optional<tcp::endpoint> first;
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) co_return Resolved{r.endpoint(), {}};
    // Kept only as the fallback; a later IPv4 result still wins.
    if (!first) first = r.endpoint();
  }
  if (!first) co_return Resolved{std::nullopt, "lookup " + hp->host + ": no such host"};
  co_return Resolved{first, {}};
}

Listening listenTcp(const asio::any_io_executor& ex, const tcp::endpoint& ep) {
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  const std::string where = "listen tcp " + endpointText(ep) + ": ";
  acceptor.open(ep.protocol(), ec);
  if (ec) return {std::nullopt, where + "socket: " + errorText(ec)};
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // Must come before bind. With v6_only off, one socket on "::" also takes IPv4 clients, which
  // appear as mapped IPv6 addresses.
  if (ep.address().is_v6() && ep.address().is_unspecified()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(ep, ec);
  if (ec) return {std::nullopt, where + "bind: " + errorText(ec)};
  acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return {std::nullopt, where + "listen: " + errorText(ec)};
  return {std::move(acceptor), {}};
}

namespace {
// Option errors are ignored, so a connection that refuses one is still served.
void tuneAccepted(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  s.set_option(asio::socket_base::keep_alive(true), ec);
  const int secs = kKeepAliveSeconds;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}
}  // namespace

asio::awaitable<std::optional<tcp::socket>> acceptOne(tcp::acceptor& acceptor) {
  auto [ec, socket] = co_await acceptor.async_accept(asio::any_io_executor(workers().next().get_executor()), kTuple);
  if (!ec) {
    tuneAccepted(socket);
    co_return std::move(socket);
  }
  // The connection not accepted stays queued, so an immediate retry would fail the same way. The
  // timer suspends this coroutine alone; the thread goes on with other work.
  if (outOfResources(ec)) {
    asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
    co_await pause.async_wait(kTuple);
  }
  co_return std::nullopt;
}

}  // namespace runtime
