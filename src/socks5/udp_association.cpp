#include "socks5/udp_association.hpp"

#include <boost/asio.hpp>

#include <algorithm>

#include "net/address.hpp"
#include "net/token.hpp"
#include "runtime/output.hpp"
#include "socks5/udp_header.hpp"
#include "net/resolver.hpp"

namespace socks5 {

namespace {

}  // namespace

uServ::uServ(std::string prefix, asio::ip::address clientIp)
    : prefix(std::move(prefix)), clientIp(std::move(clientIp)) {}

asio::awaitable<void> uServ::read(udp::socket& sock) {
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await sock.async_receive_from(asio::buffer(datagram_), from, net::useTuple);
    if (ec) co_return;
    const Bytes datagram(datagram_.data(), n);
    // Every port of the client's IP counts as the client; only its first datagram says where replies go.
    if (net::unmapped(from.address()) == clientIp) {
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
      // Resolved afresh for every datagram; a name with ":" (an IPv6 literal) prefers IPv6.
      const net::Lookup found = co_await net::lookupHost(header.name);
      const auto resolved = net::pickAddress(found.addresses, header.name.find(':') != std::string::npos);
      if (!resolved) {
        runtime::logLine(prefix + " Error -> domain " + header.name + " dns query err:" + found.error);
        co_return;
      }
      ip = *resolved;
      break;
    }
  }
  const udp::endpoint destination(ip, header.port);
  // The first header used for an address wins, so replies keep the form the client chose first.
  dstMap.try_emplace(net::endpointText(destination), datagram.begin(), datagram.begin() + header.length);
  const Bytes payload = datagram.subspan(header.length);
  co_await sock.async_send_to(asio::buffer(payload.data(), payload.size()), destination, net::useTuple);
}

asio::awaitable<void> uServ::fromDestination(udp::socket& sock, const udp::endpoint& from, Bytes datagram) {
  const std::string source = net::endpointText(from);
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
  co_await sock.async_send_to(asio::buffer(reply_.data(), end - reply_.begin()), *clientUdpAddr, net::useTuple);
}

}  // namespace socks5
