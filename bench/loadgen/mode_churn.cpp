// churn: C clients each loop connect, handshake, CONNECT to the echo server, 64 bytes there and
// back, close (the echo server closes first); connections per second and the latency of one cycle.
#include "modes.hpp"
#include "report.hpp"
#include "stats.hpp"
#include "target_server.hpp"
#include "wait.hpp"
#include "worker.hpp"

#include <array>
#include <atomic>
#include <vector>

namespace loadgen {
namespace {

struct Tally {
  std::vector<double> latencyMs;  // cycles finished inside the run; touched by the client thread only
  int errors = 0;
  std::atomic<int> finished{0};   // clients done; read by the main thread
};

awaitable<void> churnClient(const Options& o, tcp::endpoint target, Clock::time_point end, Tally& t) {
  std::array<char, echoSize> out{}, back{};
  out.fill('x');
  out[0] = cmdEcho;
  for (auto start = Clock::now(); start < end; start = Clock::now()) {
    auto [ec, s] = co_await openStream(o.route, target, o.openLimit());
    if (!ec) std::tie(ec, std::ignore) = co_await asio::async_write(s, asio::buffer(out), tok);
    if (!ec) std::tie(ec, std::ignore) = co_await asio::async_read(s, asio::buffer(back), tok);
    s.close();
    const auto stop = Clock::now();
    if (ec) {
      ++t.errors;
      // A refusing server would otherwise be hammered in a tight loop.
      asio::steady_timer pause(s.get_executor(), std::chrono::milliseconds(10));
      co_await pause.async_wait(tok);
    } else if (stop <= end) {
      t.latencyMs.push_back(secondsBetween(start, stop) * 1000);
    }
  }
  ++t.finished;
}

}  // namespace

int runChurn(const Options& o) {
  Meter unused(false);
  Tally tally;
  Worker servers;
  const auto target = startTargetServer(servers.ctx(), o.servePort, unused);
  Worker clients;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (int i = 0; i < o.clients; ++i) asio::co_spawn(clients.ctx(), churnClient(o, target, end, tally), asio::detached);
  waitFor([&] { return tally.finished == o.clients; }, o.seconds + o.timeoutSeconds + 1);
  if (tally.finished != o.clients) return 1;
  auto& lat = tally.latencyMs;
  const double done = double(lat.size());
  Report r(o.mode);
  r.add("clients", o.clients).add("conns", done).add("errors", tally.errors).add("cps", done / o.seconds);
  r.add("p50_ms", quantile(lat, 0.5)).add("p99_ms", quantile(lat, 0.99));
  return 0;
}

}  // namespace loadgen
