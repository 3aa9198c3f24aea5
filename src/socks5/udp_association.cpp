#include "socks5/udp_association.hpp"

#include <boost/asio.hpp>

#include <algorithm>

#include "runtime/address.hpp"
#include "runtime/output.hpp"
#include "socks5/udp_header.hpp"
#include "socks5/udp_resolve.hpp"

namespace socks5 {

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

uServ::uServ(std::string prefix, asio::ip::address clientIp)
    : prefix(std::move(prefix)), clientIp(std::move(clientIp)) {}

asio::awaitable<void> uServ::read(udp::socket& sock) {
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await sock.async_receive_from(asio::buffer(datagram_), from, kTuple);
    if (ec) co_return;
    const Bytes datagram(datagram_.data(), n);
    // Every port of the client's IP counts as the client; only its first datagram says where replies go.
    if (runtime::unmapped(from.address()) == clientIp) {
      if (!clientUdpAddr) clientUdpAddr = from;
      co_await fromClient(sock, datagram);
    } else {
      co_await fromDestination(sock, from, datagram);
    }
  }
}

asio::awaitable<void> uServ::fromClient(udp::socket& sock, Bytes datagram) {
  const UdpHeader header = parseUdpHeader(datagram);
  asio::ip::address ip;
  switch (header.outcome) {
    case UdpHeaderOutcome::drop:
      co_return;
    case UdpHeaderOutcome::fragmented:
      runtime::logLine(prefix + " WARN: FRAG do not support.");
      co_return;
    case UdpHeaderOutcome::badAtyp:
      runtime::logLine(prefix + " WARN: ATYP " + std::to_string(header.atyp) + " do not support.");
      co_return;
    case UdpHeaderOutcome::ipv4:
      ip = header.ipv4;
      break;
    case UdpHeaderOutcome::domain: {
      const ResolvedHost resolved = co_await resolveDatagramHost(header.name);
      if (!resolved.ip) {
        runtime::logLine(prefix + " Error -> domain " + header.name + " dns query err:" + resolved.error);
        co_return;
      }
      ip = *resolved.ip;
      break;
    }
  }
  const udp::endpoint destination(ip, header.port);
  // The first header used for an address wins, so replies keep the form the client chose first.
  dstMap.try_emplace(runtime::endpointText(destination), datagram.begin(), datagram.begin() + header.length);
  const Bytes payload = datagram.subspan(header.length);
  co_await sock.async_send_to(asio::buffer(payload.data(), payload.size()), destination, kTuple);
}

asio::awaitable<void> uServ::fromDestination(udp::socket& sock, const udp::endpoint& from, Bytes datagram) {
  const std::string source = runtime::endpointText(from);
  const auto entry = dstMap.find(source);
  if (entry == dstMap.end()) {
    runtime::printLine(prefix + " WARN -> " + source + " not in dstMap.");
    co_return;
  }
  const std::vector<std::uint8_t>& header = entry->second;
  // Too long to go back behind its header: dropped whole, since a cut datagram is corrupted data.
  if (header.size() + datagram.size() > reply_.size()) co_return;
  auto end = std::copy(header.begin(), header.end(), reply_.begin());
  end = std::copy(datagram.begin(), datagram.end(), end);
  // Entries come only from client datagrams, and the first of those fixed clientUdpAddr.
  co_await sock.async_send_to(asio::buffer(reply_.data(), end - reply_.begin()), *clientUdpAddr, kTuple);
}

}  // namespace socks5
