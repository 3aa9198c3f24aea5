// gets: C clients each keep one connection alive and send GET requests for a body of B bytes one
// after another, through an HTTP proxy (--http) or straight to the target; requests per second, the
// latency of one request and the server's CPU time per request.
#include "http_client.hpp"
#include "modes.hpp"
#include "proc_usage.hpp"
#include "report.hpp"
#include "stats.hpp"
#include "target_server.hpp"
#include "wait.hpp"
#include "worker.hpp"

#include <atomic>
#include <vector>

namespace loadgen {
namespace {

struct Tally {
  std::vector<double> latencyMs;  // requests answered inside the run; touched by the client thread only
  double bodyBytes = 0;           // likewise
  int errors = 0;
  int reconnects = 0;             // after a server closed a connection that had carried requests
  std::atomic<int> finished{0};   // clients done; read by the main thread
};

// A client opens a new connection when the server closed the last one after an answer (said so, or
// just closed it, as some proxies do whatever the answer said), and after a failed request, then
// after a pause that keeps a refusing server from being hammered.
awaitable<void> getClient(const Options& o, tcp::endpoint target, Clock::time_point end, Tally& t) {
  const std::string request = getRequest(target, o.body, o.route.kind == Route::Kind::http, o.route.who);
  std::string buf;
  while (Clock::now() < end) {
    auto [ec, s] = co_await openStream(plainTcp(o.route), target, o.openLimit());
    Answer answer{0, true};
    int served = 0;
    while (!ec && answer.keptAlive && Clock::now() < end) {
      const auto start = Clock::now();
      ec = co_await httpExchange(s, request, buf, answer);
      const auto stop = Clock::now();
      if (!ec && stop <= end) {
        t.latencyMs.push_back(secondsBetween(start, stop) * 1000);
        t.bodyBytes += double(answer.bodyBytes);
      }
      if (!ec) ++served;
    }
    const bool closedBehind = served > 0 && (ec == asio::error::eof || ec == asio::error::connection_reset ||
                                             ec == asio::error::broken_pipe);
    if (closedBehind) ec = {};
    if (!ec && (closedBehind || !answer.keptAlive)) ++t.reconnects;
    if (ec) {
      ++t.errors;
      asio::steady_timer pause(s.get_executor(), std::chrono::milliseconds(10));
      co_await pause.async_wait(tok);
    }
  }
  ++t.finished;
}

}  // namespace

int runGets(const Options& o) {
  Meter unused(false);
  Tally tally;
  Worker servers;
  const auto target = startTargetServer(servers.ctx(), o.servePort, unused);
  const auto u1 = procUsage(o.pid);
  const auto client = [&](Clock::time_point end) { return getClient(o, target, end, tally); };
  if (!runTimedClients(o, tally.finished, client)) return 1;
  const auto u2 = procUsage(o.pid);
  auto& lat = tally.latencyMs;
  const double done = double(lat.size());
  Report r(o.mode);
  r.add("clients", o.clients).add("body", double(o.body)).add("requests", done).add("errors", tally.errors);
  r.add("reconnects", tally.reconnects);
  r.add("per_s", done / o.seconds).add("MBps", tally.bodyBytes / o.seconds / 1e6);
  r.add("p50_ms", quantile(lat, 0.5)).add("p99_ms", quantile(lat, 0.99)).add("max_ms", quantile(lat, 1));
  if (o.pid && done > 0) r.add("cpu_us_per_request", (u2.cpuSeconds - u1.cpuSeconds) * 1e6 / done);
  return 0;
}

}  // namespace loadgen
