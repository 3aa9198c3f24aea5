/*
 * Opens outgoing TCP connections and reports failures as text in an rst. dialHostPort splits and
 * checks the address, resolves the host and tries the results one after another through
 * connectFrom; TcpDial runs the same connectFrom against a timer. Each attempt has a socket of its
 * own, so a failed one leaves nothing to reset before the next.
 */
#include "net/dial.hpp"

#include <netinet/in.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/error_text.hpp"
#include "base/token.hpp"
#include "net/address.hpp"
#include "net/resolver.hpp"

namespace net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Binding with port 0 would reserve a local port per socket whatever its destination; deferring the
// choice to connect() lets the kernel reuse ports across destinations under heavy churn.
boost::system::error_code bindSource(tcp::socket& s, const asio::ip::address& local) {
  // The result is not checked: without this option bind still works, it only picks the port
  // earlier.
  const int on = 1;
  ::setsockopt(s.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  boost::system::error_code ec;
  s.bind(tcp::endpoint(local, 0), ec);
  return ec;
}

std::string dialError(const std::optional<asio::ip::address>& local, const tcp::endpoint& remote,
                      const char* op, const boost::system::error_code& ec) {
  std::string text = "dial tcp ";
  // The source port is shown as 0, because the kernel's choice is not looked up.
  if (local) text += addressText(*local, 0) + "->";
  return text + endpointText(remote) + ": " + op + ": " + base::errorText(ec);
}

}  // namespace

asio::awaitable<rst> connectFrom(std::optional<asio::ip::address> local, tcp::endpoint remote) {
  tcp::socket s(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  s.open(remote.protocol(), ec);
  if (ec) co_return rst{std::nullopt, dialError(local, remote, "socket", ec)};
  // A socket of one family cannot bind an address of the other. Clearing local lets the connect go
  // ahead from a source the system picks, and keeps the unused address out of later error text.
  if (local && local->is_v4() != remote.address().is_v4()) local.reset();
  if (local && (ec = bindSource(s, *local))) co_return rst{std::nullopt, dialError(local, remote, "bind", ec)};
  auto [err] = co_await s.async_connect(remote, base::useTuple);
  if (err) co_return rst{std::nullopt, dialError(local, remote, "connect", err)};
  co_return rst{std::move(s), {}};
}

asio::awaitable<rst> TcpDial(std::optional<asio::ip::address> local, tcp::endpoint remote,
                             std::chrono::milliseconds limit) {
  // The clock starts before connectFrom does, so limit covers opening and binding the socket too.
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  // The timer winning cancels the connect; its socket, never handed out, closes with it.
  auto outcome = co_await (connectFrom(local, remote) || deadline.async_wait(base::useTuple));
  // Index 1 is the timer. A failed connect also completes the race, so its error comes back at
  // once instead of after the full limit.
  if (outcome.index() == 1) co_return rst{std::nullopt, "connect timeout"};
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<rst> dialHostPort(std::string address, std::optional<asio::ip::address_v4> source,
                                  AddressFilter permitted) {
  const auto hp = splitHostPort(address);
  if (!hp) co_return rst{std::nullopt, "address " + address + ": missing port in address"};
  // Checked before the lookup, so a bad port costs no name resolution.
  const auto port = parsePort(hp->port);
  if (!port) co_return rst{std::nullopt, "address " + address + ": invalid port"};
  const Lookup found = co_await lookupHost(hp->host);
  if (found.addresses.empty()) co_return rst{std::nullopt, "dial tcp " + address + ": " + found.error};
  std::optional<asio::ip::address> local;
  if (source) local = asio::ip::address(*source);
  std::string firstError;
  std::optional<tcp::endpoint> refused;
  for (const auto& ip : found.addresses) {
    // Judged before the family: an address the policy refuses is refused whatever else is wrong with it.
    if (permitted && !permitted(ip)) {
      if (!refused) refused.emplace(ip, *port);
      continue;
    }
    // Skipped without recording an error, so a name with IPv6 addresses only ends in "no suitable
    // address found".
    if (source && !ip.is_v4()) continue;
    // No time limit applies here, and slow attempts add up; a caller that needs a bound must set
    // one around the whole call.
    rst attempt = co_await connectFrom(local, tcp::endpoint(ip, *port));
    if (attempt.tcn) co_return attempt;
    if (firstError.empty()) firstError = std::move(attempt.error);
  }
  // A connect error outranks a refusal: if one address is refused by the filter and the next fails
  // to connect, the caller gets the connect error and refused stays empty.
  if (!firstError.empty()) co_return rst{std::nullopt, std::move(firstError), std::nullopt};
  if (refused) co_return rst{std::nullopt, "dial tcp " + address + ": destination not allowed", refused};
  co_return rst{std::nullopt, "dial tcp " + address + ": no suitable address found", std::nullopt};
}

}  // namespace net
