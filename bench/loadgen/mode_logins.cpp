// logins: N distinct accounts log in once each, C at a time, so that the node asks its authorization
// service for every one of them; each session ends after the login with a refused BIND, so no relay
// follows. Logins per second, the latency of one login (TCP connect to the login's reply), the CPU
// time per login of the node and of the service, with the share of one core the service kept busy
// (a service near a whole core would be the bottleneck of the figure), and the node's resident memory
// before and after. With --logins L, L logins go round the N accounts: those after the first round find
// their account cached.
#include "modes.hpp"
#include "proc_usage.hpp"
#include "report.hpp"
#include "stats.hpp"
#include "wait.hpp"
#include "worker.hpp"

#include <atomic>
#include <iostream>
#include <vector>

namespace loadgen {
namespace {

struct Tally {
  std::atomic<int> next{0};
  std::vector<double> latencyMs;  // touched by the client thread only
  int errors = 0;
  std::atomic<int> finished{0};
};

awaitable<void> loginClient(const Options& o, int logins, Tally& t) {
  for (int i; (i = t.next++) < logins;) {
    Route route = o.route;
    route.who.user += std::to_string(o.firstAccount + i % o.accounts);
    Steps at;
    auto [ec, s] = co_await openStream(route, {}, o.openLimit(), &at, Request::refusedBind);
    if (ec)
      ++t.errors;
    else
      t.latencyMs.push_back(secondsBetween(at.start, at.loggedIn) * 1000);
  }
  ++t.finished;
}

}  // namespace

int runLogins(const Options& o) {
  if (o.route.kind != Route::Kind::socks5) {
    std::cerr << "logins: a SOCKS5 server is needed (--socks)\n";
    return 2;
  }
  const int logins = o.logins > 0 ? o.logins : o.accounts;
  Tally tally;
  const auto node1 = procUsage(o.pid), auth1 = procUsage(o.authPid);
  const auto t1 = Clock::now();
  {
    Worker clients;
    for (int i = 0; i < o.clients; ++i) asio::co_spawn(clients.ctx(), loginClient(o, logins, tally), asio::detached);
    if (!waitFor([&] { return tally.finished == o.clients; }, logins * o.timeoutSeconds)) return 1;
  }
  const auto t2 = Clock::now();
  const auto node2 = procUsage(o.pid), auth2 = procUsage(o.authPid);
  auto& lat = tally.latencyMs;
  const double done = double(lat.size()), seconds = secondsBetween(t1, t2);
  Report r(o.mode);
  r.add("clients", o.clients).add("logins", done).add("errors", tally.errors).add("per_s", done / seconds);
  r.add("p50_ms", quantile(lat, 0.5)).add("p99_ms", quantile(lat, 0.99)).add("max_ms", quantile(lat, 1));
  if (done > 0 && o.pid) r.add("node_cpu_us_per_login", (node2.cpuSeconds - node1.cpuSeconds) * 1e6 / done);
  if (o.pid) r.add("node_rss_before_KiB", double(node1.rssKiB)).add("node_rss_after_KiB", double(node2.rssKiB));
  if (done > 0 && o.authPid) {
    const double authCpu = auth2.cpuSeconds - auth1.cpuSeconds;
    r.add("auth_cpu_us_per_login", authCpu * 1e6 / done).add("auth_core_share", authCpu / seconds);
  }
  return 0;
}

}  // namespace loadgen
