/*
 * Opens one outgoing TCP connection, optionally from a given local address, under a time limit.
 * The socket is opened, bound if asked, and then its connect races a timer. Failures come back as
 * text in the result rather than as exceptions.
 */
#include "socks5/dial.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <netinet/in.h>

#include "runtime/address.hpp"
#include "runtime/error_text.hpp"

namespace socks5 {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Binding with port 0 would reserve a local port per socket whatever its destination; deferring the
// choice to connect() lets the kernel reuse ports across destinations under heavy churn.
boost::system::error_code bindSource(tcp::socket& s, const asio::ip::address& local) {
  const int on = 1;
  ::setsockopt(s.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  boost::system::error_code ec;
  s.bind(tcp::endpoint(local, 0), ec);
  return ec;
}

// op names the step that failed: socket, bind or connect. The local part appears whenever a local
// address was given, even if the bind was skipped.
std::string dialError(const std::optional<asio::ip::address>& local, const tcp::endpoint& remote,
                      const char* op, const boost::system::error_code& ec) {
  std::string text = "dial tcp ";
  if (local) text += runtime::addressText(*local, 0) + "->";
  return text + runtime::endpointText(remote) + ": " + op + ": " + runtime::errorText(ec);
}

}  // namespace

asio::awaitable<rst> TcpDial(std::optional<asio::ip::address> local, tcp::endpoint remote,
                             std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  tcp::socket s(ex);
  boost::system::error_code ec;
  s.open(remote.protocol(), ec);
  if (ec) co_return rst{std::nullopt, dialError(local, remote, "socket", ec)};
  // A socket cannot be bound to an address of the other family, so on a mismatch the kernel picks
  // the source address.
  if (local && local->is_v4() == remote.address().is_v4()) {
    if ((ec = bindSource(s, *local))) co_return rst{std::nullopt, dialError(local, remote, "bind", ec)};
  }

  asio::steady_timer deadline(ex, limit);
  // With kTuple an error is an ordinary result, so a refused connect wins the race at once instead
  // of leaving the timer to run out. The side that loses is cancelled.
  auto outcome = co_await (s.async_connect(remote, kTuple) || deadline.async_wait(kTuple));
  if (outcome.index() == 1) co_return rst{std::nullopt, "connect timeout"};  // s closes the late attempt
  if (auto [err] = std::get<0>(outcome); err) co_return rst{std::nullopt, dialError(local, remote, "connect", err)};
  co_return rst{std::move(s), {}};
}

}  // namespace socks5
