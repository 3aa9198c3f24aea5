/*
 * Speaks the client's half of a SOCKS5 session over a connected TCP socket, one request and one
 * reply at a time. Login must come first; a CONNECT, BIND or UDP ASSOCIATE request follows on the
 * same socket, and the associate call does the login itself. Transport errors are passed on as
 * they are, while an unexpected or refusing answer becomes a protocol error.
 */
#include "socks5_client.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace loadgen {
namespace {

const error_code protocolError = make_error_code(boost::system::errc::protocol_error);

// Reads exactly `inSize` bytes, so nothing that follows the reply is taken off the stream by
// mistake.
awaitable<error_code> exchange(tcp::socket& s, const std::vector<std::uint8_t>& out, std::uint8_t* in,
                               std::size_t inSize) {
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(out), tok); ec) co_return ec;
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(in, inSize), tok);
  co_return ec;
}

std::vector<std::uint8_t> request(std::uint8_t cmd, const asio::ip::address_v4& ip, std::uint16_t port) {
  std::vector<std::uint8_t> m{5, cmd, 0, 1};
  for (auto b : ip.to_bytes()) m.push_back(b);
  m.push_back(std::uint8_t(port >> 8));
  m.push_back(std::uint8_t(port));
  return m;
}

// The reply's bound address has three forms; read exactly as much as its ATYP announces.
awaitable<error_code> readReply(tcp::socket& s, const std::vector<std::uint8_t>& req, udp::endpoint& bound) {
  // Large enough for the longest reply: 4 fixed bytes, a length byte, a name of 255 and a port of
  // 2 make 262.
  std::array<std::uint8_t, 262> r{};
  if (auto ec = co_await exchange(s, req, r.data(), 4); ec) co_return ec;
  if (r[0] != 5 || r[1] != 0) co_return protocolError;
  // Address plus port: 4 + 2 for IPv4, 16 + 2 for IPv6. Zero marks a type not yet settled.
  std::size_t rest = r[3] == 1 ? 6 : r[3] == 4 ? 18 : 0;
  if (r[3] == 3) {
    if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(r.data() + 4, 1), tok); ec) co_return ec;
    // A name of 9 bytes leaves 11 to read with its port; they overwrite the length byte, which is
    // no longer needed.
    rest = r[4] + 2u;
  }
  if (rest == 0) co_return protocolError;
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(r.data() + 4, rest), tok); ec) co_return ec;
  if (r[3] == 1) {
    bound = udp::endpoint(asio::ip::address_v4({r[4], r[5], r[6], r[7]}), std::uint16_t(r[8] << 8 | r[9]));
  }
  co_return error_code{};
}

}  // namespace

awaitable<error_code> socks5Login(tcp::socket& s, const Credentials& who) {
  std::array<std::uint8_t, 2> r{};
  const std::vector<std::uint8_t> methods{5, 1, 2};
  if (auto ec = co_await exchange(s, methods, r.data(), 2); ec) co_return ec;
  if (r[0] != 5 || r[1] != 2) co_return protocolError;
  // Each length travels in one byte, so user and password may be at most 255 bytes long.
  std::vector<std::uint8_t> auth{1, std::uint8_t(who.user.size())};
  for (char c : who.user) auth.push_back(std::uint8_t(c));
  auth.push_back(std::uint8_t(who.pass.size()));
  for (char c : who.pass) auth.push_back(std::uint8_t(c));
  if (auto ec = co_await exchange(s, auth, r.data(), 2); ec) co_return ec;
  co_return r[1] == 0 ? error_code{} : protocolError;
}

awaitable<error_code> socks5Connect(tcp::socket& s, const tcp::endpoint& target) {
  udp::endpoint unused;
  co_return co_await readReply(s, request(1, target.address().to_v4(), target.port()), unused);
}

awaitable<error_code> socks5Bind(tcp::socket& s) {
  std::array<std::uint8_t, 2> r{};
  // Two bytes suffice, as version and reply code decide the outcome; here refusal code 7 is the
  // success.
  if (auto ec = co_await exchange(s, request(2, asio::ip::address_v4::any(), 0), r.data(), 2); ec) co_return ec;
  co_return r[0] == 5 && r[1] == 7 ? error_code{} : protocolError;
}

awaitable<error_code> socks5Associate(tcp::socket& s, const Credentials& who, const udp::endpoint& from,
                                      udp::endpoint& relay) {
  if (auto ec = co_await socks5Login(s, who); ec) co_return ec;
  if (auto ec = co_await readReply(s, request(3, from.address().to_v4(), from.port()), relay); ec) co_return ec;
  error_code ec;
  if (relay.address().is_unspecified()) relay.address(s.remote_endpoint(ec).address());
  co_return ec;
}

}  // namespace loadgen
