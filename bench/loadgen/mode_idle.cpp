// idle: opens up to K relays through the server and holds them, one failure ends the opening;
// reports how many it holds and how much the server's resident memory grew per relay. With --hold the
// relays stay open after the report, so that other runs can measure the server while it holds them.
#include "http_client.hpp"
#include "modes.hpp"
#include "proc_usage.hpp"
#include "report.hpp"
#include "target_server.hpp"
#include "wait.hpp"
#include "worker.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <vector>

namespace loadgen {
namespace {

// The far ends live in a child process, so that they do not eat into this process's descriptors:
// each process may hold as many as the limit allows. The child serves until the pipe closes. It listens
// on `count` ports (from `port` on, or any free ones for port 0): one port pair has only the ephemeral
// port range for the server's connections to it.
struct HoldServer {
  pid_t pid = -1;
  int keepAlive = -1;
  std::vector<tcp::endpoint> at;
};

HoldServer forkHoldServer(std::uint16_t port, int count) {
  int portPipe[2], lifePipe[2];
  if (pipe(portPipe) != 0 || pipe(lifePipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(portPipe[0]);
    close(lifePipe[1]);
    Meter unused(false);
    Worker w;
    for (int i = 0; i < count; ++i) {
      const auto at = startTargetServer(w.ctx(), port ? std::uint16_t(port + i) : 0, unused);
      (void)!write(portPipe[1], &at, sizeof at);
    }
    char c;
    (void)!read(lifePipe[0], &c, 1);
    _exit(0);
  }
  close(portPipe[1]);
  close(lifePipe[0]);
  HoldServer h{pid, lifePipe[1], std::vector<tcp::endpoint>(count)};
  for (auto& at : h.at)
    if (read(portPipe[0], &at, sizeof at) != sizeof at) h.pid = -1;
  close(portPipe[0]);
  return h;
}

struct Opening {
  std::atomic<int> next{0}, opened{0}, failed{0}, openersDone{0};
};

// With N source addresses, relay number n connects from the (n mod N)-th.
Route routeOf(const Options& o, int n) {
  Route route = o.route;
  if (o.sources > 0) route.from = asio::ip::address_v4(asio::ip::address_v4::loopback().to_uint() + 10 + n % o.sources);
  return route;
}

// A relay held open, or a client kept alive after one request through an HTTP proxy.
awaitable<std::pair<error_code, tcp::socket>> openOne(const Options& o, const Route& route,
                                                     const tcp::endpoint& target) {
  if (!o.keptAlive) {
    auto [ec, s] = co_await openStream(route, target, o.openLimit());
    if (!ec) std::tie(ec, std::ignore) = co_await asio::async_write(s, asio::buffer(&cmdHold, 1), tok);
    co_return std::pair{ec, std::move(s)};
  }
  auto [ec, s] = co_await openStream(plainTcp(route), target, o.openLimit());
  std::string buf;
  Answer answer;
  const bool proxied = route.kind == Route::Kind::http;
  if (!ec) ec = co_await httpExchange(s, getRequest(target, o.body, proxied, route.who), buf, answer);
  // A server that closes after each answer keeps no idle clients to measure.
  if (!ec && !answer.keptAlive) ec = asio::error::operation_not_supported;
  co_return std::pair{ec, std::move(s)};
}

// Each opener takes relay numbers until K are taken or one relay failed, and keeps what it opened.
awaitable<void> opener(const Options& o, const std::vector<tcp::endpoint>& targets, Opening& st) {
  std::vector<tcp::socket> held;
  for (int n; st.failed == 0 && (n = st.next++) < o.relays;) {
    auto [ec, s] = co_await openOne(o, routeOf(o, n), targets[n % targets.size()]);
    if (ec) {
      ++st.failed;
      break;
    }
    held.push_back(std::move(s));
    ++st.opened;
  }
  ++st.openersDone;
  // Hold until the run ends: the context is stopped and this frame, sockets and all, goes with it.
  asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
  co_await forever.async_wait(tok);
}

}  // namespace

int runIdle(const Options& o) {
  const auto hold = forkHoldServer(o.servePort, o.targets);
  if (hold.pid < 0) {
    std::cerr << "idle: cannot start the hold server\n";
    return 1;
  }
  const auto before = procUsage(o.pid);
  Opening st;
  {
    Worker clients;
    constexpr int openers = 128;  // enough in flight to open thousands in seconds, few enough to stop near a limit
    for (int i = 0; i < openers; ++i) asio::co_spawn(clients.ctx(), opener(o, hold.at, st), asio::detached);
    waitFor([&] { return st.openersDone == openers; }, o.relays * o.timeoutSeconds);
    sleepSeconds(o.settleSeconds);
    const auto after = procUsage(o.pid);
    const int opened = st.opened;
    {
      Report r(o.mode);
      r.add("relays", opened).add("failed", st.failed).add("rss_before_KiB", double(before.rssKiB));
      r.add("rss_after_KiB", double(after.rssKiB)).add("processes", after.processes);
      const auto perRelay = [&](std::uint64_t a, std::uint64_t b) { return (double(a) - double(b)) / opened; };
      if (opened) {
        r.add("KiB_per_relay", perRelay(after.rssKiB, before.rssKiB));
        r.add("pss_KiB_per_relay", perRelay(after.pssKiB, before.pssKiB));
      }
    }
    sleepSeconds(o.holdSeconds);
  }
  close(hold.keepAlive);
  waitpid(hold.pid, nullptr, 0);
  return 0;
}

}  // namespace loadgen
