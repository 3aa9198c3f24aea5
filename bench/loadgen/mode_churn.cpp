// churn: C clients each loop connect, handshake, CONNECT to the echo server, 64 bytes there and
// back, close (the echo server closes first, or with --close client the client does and the server waits
// for it); connections per second, the latency of one cycle, the server's CPU time per connection, and
// where the slowest cycle spent its time.
#include "modes.hpp"
#include "net_counters.hpp"
#include "proc_usage.hpp"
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

// The steps of the slowest cycle, in ms: TCP connect, login, CONNECT reply, echo.
struct Slowest {
  double totalMs = -1;
  std::array<double, 4> stepMs{};
};

struct Tally {
  std::vector<double> latencyMs;  // cycles finished inside the run; touched by the client thread only
  Slowest slowest;                // likewise
  int errors = 0;
  std::atomic<int> finished{0};   // clients done; read by the main thread
};

double msBetween(Clock::time_point a, Clock::time_point b) { return secondsBetween(a, b) * 1000; }

void note(Tally& t, const Steps& at, Clock::time_point stop) {
  const double total = msBetween(at.start, stop);
  t.latencyMs.push_back(total);
  if (total > t.slowest.totalMs)
    t.slowest = {total,
                 {msBetween(at.start, at.connected), msBetween(at.connected, at.loggedIn),
                  msBetween(at.loggedIn, at.ready), msBetween(at.ready, stop)}};
}

awaitable<void> churnClient(const Options& o, tcp::endpoint target, Clock::time_point end, Tally& t) {
  std::array<char, echoSize> out{}, back{};
  out.fill('x');
  out[0] = o.clientClosesFirst ? cmdEchoThenWait : cmdEcho;
  Steps at;
  while (Clock::now() < end) {
    auto [ec, s] = co_await openStream(o.route, target, o.openLimit(), &at);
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
      note(t, at, stop);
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
  const auto net1 = readNetCounters();
  const auto u1 = procUsage(o.pid);
  const auto client = [&](Clock::time_point end) { return churnClient(o, target, end, tally); };
  if (!runTimedClients(o, tally.finished, client)) return 1;
  const auto u2 = procUsage(o.pid);
  const auto net2 = readNetCounters();
  auto& lat = tally.latencyMs;
  const double done = double(lat.size());
  Report r(o.mode);
  r.add("clients", o.clients).add("conns", done).add("errors", tally.errors).add("cps", done / o.seconds);
  r.add("p50_ms", quantile(lat, 0.5)).add("p99_ms", quantile(lat, 0.99)).add("max_ms", quantile(lat, 1));
  // The server's CPU over the whole run (its last cycles included) per connection completed.
  if (o.pid && done > 0) r.add("cpu_us_per_conn", (u2.cpuSeconds - u1.cpuSeconds) * 1e6 / done);
  const auto& s = tally.slowest.stepMs;
  r.add("slowest_connect_ms", s[0]).add("slowest_login_ms", s[1]).add("slowest_request_ms", s[2]);
  r.add("slowest_echo_ms", s[3]);
  r.add("listen_drops", double(net2.listenDrops - net1.listenDrops));
  r.add("syn_retrans", double(net2.synRetrans - net1.synRetrans));
  return 0;
}

}  // namespace loadgen
