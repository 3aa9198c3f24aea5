#include "socks5/udp_association.hpp"

#include <boost/asio.hpp>

#include <algorithm>

#include "base/output.hpp"
#include "base/token.hpp"
#include "guard/destinations.hpp"
#include "net/address.hpp"
#include "net/resolver.hpp"
#include "socks5/udp_header.hpp"

namespace socks5 {

namespace {

// The largest datagram UDP carries, and room for the longest header in front of it.
constexpr std::size_t kLargestDatagram = 65535;
constexpr std::size_t kLongestHeader = 7 + 255;

struct WorkerBuffers {
  std::vector<std::uint8_t> datagram = std::vector<std::uint8_t>(kLargestDatagram);
  std::vector<std::uint8_t> reply = std::vector<std::uint8_t>(kLargestDatagram + kLongestHeader);
};
thread_local WorkerBuffers buffers;

}  // namespace

uServ::uServ(std::string prefix, std::string user, asio::ip::address clientIp, bool ipv6)
    : prefix(std::move(prefix)),
      user(std::move(user)),
      clientIp(std::move(clientIp)),
      ipv6(ipv6),
      meter(this->user, usage::Service::socks5Udp) {}

asio::awaitable<void> uServ::read(udp::socket& sock) {
  boost::system::error_code ignored;
  sock.non_blocking(true, ignored);
  for (;;) {
    if (auto [ec] = co_await sock.async_wait(udp::socket::wait_read, base::useTuple); ec) co_return;
    // Everything that arrived meanwhile, whole; the buffer is the worker's until the next suspension.
    for (;;) {
      udp::endpoint from;
      boost::system::error_code ec;
      const std::size_t n = sock.receive_from(asio::buffer(buffers.datagram), from, 0, ec);
      if (ec == asio::error::would_block) break;
      if (ec) co_return;
      const Bytes datagram(buffers.datagram.data(), n);
      // Every port of the client's IP counts as the client; only its first datagram says where replies go.
      if (net::unmapped(from.address()) == clientIp) {
        if (!clientUdpAddr) clientUdpAddr = from;
        co_await fromClient(sock, datagram);
      } else {
        fromDestination(sock, from, datagram);
      }
    }
  }
}

asio::awaitable<void> uServ::fromClient(udp::socket& sock, Bytes datagram) {
  const UdpHeader header = parseUdpHeader(datagram, ipv6);
  asio::ip::address ip;
  std::vector<std::uint8_t> kept;  // a datagram that waits for a lookup cannot stay in the worker's buffer
  switch (header.outcome) {
    case UdpHeaderOutcome::drop:
      co_return;
    case UdpHeaderOutcome::fragmented:
      base::logLine(prefix + " WARN: FRAG do not support.");
      co_return;
    case UdpHeaderOutcome::badAtyp:
      base::logLine(prefix + " WARN: ATYP " + std::to_string(header.atyp) + " do not support.");
      co_return;
    case UdpHeaderOutcome::address:
      ip = header.ip;
      break;
    case UdpHeaderOutcome::domain: {
      kept.assign(datagram.begin(), datagram.end());
      datagram = kept;
      // Resolved afresh for every datagram; a name with ":" (an IPv6 literal) prefers IPv6, and so does an
      // association on an IPv6 address, which can reach nothing else.
      const net::Lookup found = co_await net::lookupHost(header.name);
      const auto resolved = net::pickAddress(found.addresses, ipv6 || header.name.find(':') != std::string::npos);
      if (!resolved) {
        base::logLine(prefix + " Error -> domain " + header.name + " dns query err:" + found.error);
        co_return;
      }
      ip = *resolved;
      break;
    }
  }
  if (!guard::destinationAllowed(ip)) {
    guard::reportDenied(user, ip, header.port);
    co_return;
  }
  const udp::endpoint destination(ip, header.port);
  // The first header used for an address wins, so replies keep the form the client chose first.
  dstMap.sentTo(net::endpointText(destination), datagram.first(header.length));
  const Bytes payload = datagram.subspan(header.length);
  // A datagram that cannot go out at once is dropped, as the network may drop it anyway.
  boost::system::error_code ec;
  if (sock.send_to(asio::buffer(payload.data(), payload.size()), destination, 0, ec); !ec) meter.up(payload.size());
}

void uServ::fromDestination(udp::socket& sock, const udp::endpoint& from, Bytes datagram) {
  const std::string source = net::endpointText(from);
  const std::vector<std::uint8_t>* header = dstMap.find(source);
  if (!header) {
    base::printLine(prefix + " WARN -> " + source + " not in dstMap.");
    return;
  }
  // Entries come only from client datagrams, and the first of those fixed clientUdpAddr. A reply too
  // long for one datagram behind its header fails to send and is dropped whole, never cut.
  auto end = std::copy(header->begin(), header->end(), buffers.reply.begin());
  end = std::copy(datagram.begin(), datagram.end(), end);
  boost::system::error_code ec;
  sock.send_to(asio::buffer(buffers.reply.data(), end - buffers.reply.begin()), *clientUdpAddr, 0, ec);
  if (!ec) meter.down(datagram.size());
}

}  // namespace socks5
