/*
 * Turns a datagram's destination name into one address, or into error words for the log. Names
 * that are not literals go through an asynchronous lookup, whose answers are then narrowed to one
 * by address family.
 */
#include "socks5/udp_resolve.hpp"

#include <boost/asio.hpp>

#include <vector>

#include "runtime/error_text.hpp"

namespace socks5 {

namespace asio = boost::asio;

// Taken by value, name lives in the coroutine frame and survives the suspension.
asio::awaitable<ResolvedHost> resolveDatagramHost(std::string name) {
  boost::system::error_code notLiteral;
  const auto literal = asio::ip::make_address(name, notLiteral);
  if (!notLiteral) co_return ResolvedHost{literal, {}};

  // The lookup runs on the resolver's own thread, so a slow name server never stalls the worker.
  asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(name, "", asio::as_tuple(asio::use_awaitable));
  if (ec) co_return ResolvedHost{std::nullopt, "lookup " + name + ": " + runtime::errorText(ec)};
  std::vector<asio::ip::address> answers;
  for (const auto& r : results) answers.push_back(r.endpoint().address());
  const auto ip = pickAddress(answers, name.find(':') != std::string::npos);
  if (!ip) co_return ResolvedHost{std::nullopt, "lookup " + name + ": no such host"};
  co_return ResolvedHost{ip, {}};
}

// With preferV6 false, the answers v6 A, v4 B, v4 C give B, and v6 A alone gives A.
std::optional<asio::ip::address> pickAddress(std::span<const asio::ip::address> answers, bool preferV6) {
  for (const auto& ip : answers) {
    if (ip.is_v6() == preferV6) return ip;
  }
  if (answers.empty()) return std::nullopt;
  return answers.front();
}

}  // namespace socks5
