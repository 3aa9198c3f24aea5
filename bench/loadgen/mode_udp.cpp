// udp: A associations (or, without a proxy, A plain sockets) each keep a window of datagrams in
// flight to the echo server; round trips per second over all of them.
#include "meter.hpp"
#include "modes.hpp"
#include "report.hpp"
#include "udp_echo.hpp"
#include "wait.hpp"
#include "worker.hpp"

#include <atomic>
#include <iostream>
#include <memory>
#include <vector>

namespace loadgen {
namespace {

// Held by shared_ptr because pump and refill run as separate coroutines on it, and whichever ends
// last must still find both sockets and the datagram alive.
struct Association {
  explicit Association(asio::any_io_executor ex) : udpSocket(ex), control(ex) {}
  udp::socket udpSocket;
  tcp::socket control;  // the association lives as long as this stays open
  std::vector<char> datagram;
  std::uint64_t received = 0;
};

// Shared by every association and by runUdp. Each association raises either `ready` or `failed`
// once, so their sum reaching the requested count means all setups have ended.
struct Totals {
  Meter roundTrips{false};
  std::atomic<int> ready{0}, failed{0};
};

// Datagrams get lost under load; a window that saw no answer for a while is sent afresh.
awaitable<void> refill(std::shared_ptr<Association> a, int window) {
  asio::steady_timer tick(a->udpSocket.get_executor());
  // If `received` is 120 both before and after a tick, a whole window goes out again; at 121
  // replies are still coming and pump keeps the flow going by itself.
  for (std::uint64_t seen = a->received;; seen = a->received) {
    tick.expires_after(std::chrono::milliseconds(50));
    if (auto [ec] = co_await tick.async_wait(tok); ec) co_return;
    if (a->received != seen) continue;
    for (int i = 0; i < window; ++i) co_await a->udpSocket.async_send(asio::buffer(a->datagram), tok);
  }
}

awaitable<void> pump(std::shared_ptr<Association> a, int window, Totals& totals) {
  std::vector<char> in(4096);
  for (int i = 0; i < window; ++i) co_await a->udpSocket.async_send(asio::buffer(a->datagram), tok);
  for (;;) {
    auto [ec, n] = co_await a->udpSocket.async_receive(asio::buffer(in), tok);
    // Other errors are survivable: a connected UDP socket may report an ICMP refusal on a receive
    // and still work afterwards.
    if (ec == asio::error::operation_aborted) co_return;
    // A reply of another size is neither counted nor answered with a new send; refill makes up for
    // it if the flow stops altogether.
    if (ec || n != a->datagram.size()) continue;
    ++a->received;
    totals.roundTrips.add(1);
    co_await a->udpSocket.async_send(asio::buffer(a->datagram), tok);
  }
}

// Through a proxy each datagram carries the SOCKS5 UDP header naming the echo server.
std::vector<char> makeDatagram(bool socks, const udp::endpoint& echo, int payload) {
  std::vector<char> d;
  if (socks) {
    const auto ip = echo.address().to_v4().to_bytes();
    // Two reserved bytes, fragment 0, address type 1 (IPv4), then address and port in network
    // order. Port 5300 (0x14B4) becomes 0x14, 0xB4, and a payload of 64 makes a datagram of 74
    // bytes.
    d = {0, 0, 0, 1, char(ip[0]), char(ip[1]), char(ip[2]), char(ip[3]), char(echo.port() >> 8), char(echo.port())};
  }
  d.resize(d.size() + std::size_t(payload), 'u');
  return d;
}

awaitable<void> association(const Options& o, udp::endpoint echo, int window, Totals& totals) {
  auto a = std::make_shared<Association>(co_await asio::this_coro::executor);
  const bool socks = o.route.kind == Route::Kind::socks5;
  error_code ec;
  a->udpSocket.open(udp::v4(), ec);
  // Binding comes before the association request, which has to state the port the kernel picked.
  if (!ec) a->udpSocket.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  udp::endpoint to = echo;
  if (!ec && socks) {
    std::tie(ec) = co_await a->control.async_connect(o.route.hop, tok);
    if (!ec) ec = co_await socks5Associate(a->control, o.route.who, a->udpSocket.local_endpoint(), to);
  }
  // Connecting fixes the destination for the plain async_send calls and lets in only datagrams
  // from that peer.
  if (!ec) a->udpSocket.connect(to, ec);
  if (ec) {
    ++totals.failed;
    co_return;
  }
  a->datagram = makeDatagram(socks, echo, o.payload);
  ++totals.ready;
  asio::co_spawn(a->udpSocket.get_executor(), refill(a, window), asio::detached);
  co_await pump(a, window, totals);
}

}  // namespace

int runUdp(const Options& o) {
  if (o.route.kind == Route::Kind::forwarder) {
    std::cerr << "udp: the bare forwarder relays TCP only\n";
    return 2;
  }
  UdpEcho echo(o.udpEchoIp);
  Totals totals;
  Worker clients;
  // By default about 64 datagrams are shared out, with at least 4 each: 1 association gets 64, 8
  // get 8 each, 32 get 4 each.
  const int window = o.window > 0 ? o.window : std::max(4, 64 / o.assocs);
  for (int i = 0; i < o.assocs; ++i)
    asio::co_spawn(clients.ctx(), association(o, echo.endpoint(), window, totals), asio::detached);
  waitFor([&] { return totals.ready + totals.failed == o.assocs; }, o.timeoutSeconds + 1);
  // One failed or unfinished association voids the run, so that a rate never stands for fewer
  // associations than asked for.
  if (totals.ready != o.assocs) {
    std::cerr << "udp: " << totals.ready << " of " << o.assocs << " associations ready\n";
    return 1;
  }
  sleepSeconds(o.warmupSeconds);
  const auto t1 = Clock::now();
  // Only the difference of two readings counts, which leaves out the warm-up: 1000 then 61000 over
  // 3 seconds gives 20000.
  const auto n1 = totals.roundTrips.total();
  sleepSeconds(o.seconds);
  const auto t2 = Clock::now();
  const auto n2 = totals.roundTrips.total();
  Report r(o.mode);
  r.add("payload", o.payload).add("assocs", o.assocs).add("window", window);
  r.add("dgps", double(n2 - n1) / secondsBetween(t1, t2));
  return 0;
}

}  // namespace loadgen
