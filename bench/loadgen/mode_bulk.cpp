// bulk: N streams up or down, megabytes per second and the server's CPU cost per gigabyte.
// paced: one stream through a speed-limited account, its rate fitted over all arrivals and
// compared with the limiter's rate for that speed.
#include "modes.hpp"
#include "proc_usage.hpp"
#include "report.hpp"
#include "streams.hpp"
#include "target_server.hpp"
#include "wait.hpp"
#include "worker.hpp"

#include <atomic>
#include <cstdint>
#include <iostream>

namespace loadgen {
namespace {

struct Progress {
  std::atomic<int> opened{0};
  std::atomic<int> failed{0};
};

awaitable<void> bulkStream(const Options& o, tcp::endpoint target, Meter& meter, Progress& p) {
  auto [ec, s] = co_await openStream(o.route, target, o.openLimit());
  const char cmd = o.upload ? cmdSink : cmdSource;
  if (!ec) std::tie(ec, std::ignore) = co_await asio::async_write(s, asio::buffer(&cmd, 1), tok);
  if (ec) {
    ++p.failed;
    co_return;
  }
  ++p.opened;
  if (o.upload)
    co_await pour(s);
  else
    co_await drain(s, meter);
}

// The limiter's rate for a speed in KB/s: the byte speed cut to whole thousands, plus 1000.
double limiterRate(double kbps) {
  const auto bytes = static_cast<std::int64_t>(kbps) * 1024;
  return double(bytes / 1000 * 1000 + 1000);
}

}  // namespace

int runBulk(const Options& o) {
  const bool paced = o.mode == "paced";
  Meter meter(paced);
  Worker servers;
  const auto target = startTargetServer(servers.ctx(), o.servePort, meter);
  Worker clients;
  Progress progress;
  const int streams = paced ? 1 : o.streams;
  for (int i = 0; i < streams; ++i)
    asio::co_spawn(clients.ctx(), bulkStream(o, target, meter, progress), asio::detached);
  waitFor([&] { return progress.opened + progress.failed == streams; }, o.timeoutSeconds + 1);
  if (progress.opened != streams) {
    std::cerr << "bulk: " << progress.opened << " of " << streams << " streams opened\n";
    return 1;
  }
  sleepSeconds(o.warmupSeconds);
  const auto t1 = Clock::now();
  const auto b1 = meter.total();
  const auto u1 = procUsage(o.pid);
  waitFor([&] { return o.bytes && meter.total() - b1 >= o.bytes; }, o.seconds);
  const auto t2 = Clock::now();
  const auto b2 = meter.total();
  const auto u2 = procUsage(o.pid);
  const double seconds = secondsBetween(t1, t2), bytes = double(b2 - b1);
  Report r(o.mode);
  r.add("streams", streams).add("up", o.upload).add("seconds", seconds).add("bytes", bytes);
  if (paced) {
    const double rate = meter.fittedRate(t1, t2), expected = limiterRate(o.kbps);
    r.add("Bps", rate).add("expected_Bps", expected).add("ratio", rate / expected);
  } else {
    r.add("MBps", bytes / seconds / 1e6);
  }
  if (o.pid) r.add("cpu_s_per_GB", bytes > 0 ? (u2.cpuSeconds - u1.cpuSeconds) / (bytes / 1e9) : 0);
  return 0;
}

}  // namespace loadgen
