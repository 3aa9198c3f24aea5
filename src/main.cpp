// relaynode: start-up only. Everything the node serves is started from here, in a fixed order.
#include <boost/asio.hpp>

#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "account/usermanager.hpp"
#include "base/gauges.hpp"
#include "base/output.hpp"
#include "base/spawn.hpp"
#include "base/workers.hpp"
#include "console/web_server.hpp"
#include "guard/destinations.hpp"
#include "guard/logins.hpp"
#include "handover/handover.hpp"
#include "handover/program.hpp"
#include "httpproxy/listener.hpp"
#include "limiter/registry.hpp"
#include "mylib/datetime.hpp"
#include "relay/conn_manager.hpp"
#include "runtime/archiver.hpp"
#include "runtime/command_line.hpp"
#include "runtime/settings.hpp"
#include "runtime/signals.hpp"
#include "runtime/stats.hpp"
#include "runtime/version.hpp"
#include "socks5/listener.hpp"
#include "usage/books.hpp"
#include "usage/reporter.hpp"

namespace {

// 513 listeners and thousands of relays need far more descriptors than the usual soft limit.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Every connection allocates and frees a few tens of KiB on its worker. With the allocator's default,
// freed memory at the top of a worker's heap went back to the kernel after nearly every burst and was
// faulted in again at the next (a madvise per twenty HTTP requests); keeping up to 16 MiB free per heap
// cut the CPU per request by about a fifth.
void keepFreedMemory() { mallopt(M_TRIM_THRESHOLD, 16 << 20); }

void startTask(boost::asio::awaitable<void> task) {
  base::spawnTask(base::workers().next().get_executor(), std::move(task));
}

std::string portAddress(int port) { return "0.0.0.0:" + std::to_string(port); }

// The console, the two HTTP proxy settings, 254 HTTP and 254 SOCKS5 ports, the two SOCKS5 settings.
constexpr int kListeners = 1 + 2 + 254 + 254 + 2;

// An account the service says is out of quota loses its relays, tunnels and associations, as the
// console's disconnect cuts SOCKS5 relays, and its next login asks the service again.
void cutExhausted(const std::string& user) {
  base::logLine("usage: the quota of " + user + " is used up, its relays are cut");
  usage::books().cut(user);
  account::accounts().expireNow(user);
}

// How long a stopping node waits for the service to take its last usage report.
constexpr std::chrono::seconds kFlushLimit{5};

// On SIGTERM the last deltas go to the service first (on a worker, within the limit), then the signal
// ends the process as it always did.
boost::asio::awaitable<void> flushThenTell(std::shared_ptr<std::promise<void>> flushed) {
  co_await usage::flushUsage(kFlushLimit);
  flushed->set_value();
}

void flushBeforeTerm() {
  if (!usage::reporting()) return;
  auto flushed = std::make_shared<std::promise<void>>();
  base::spawnTask(base::workers().next().get_executor(), flushThenTell(flushed));
  flushed->get_future().wait_for(kFlushLimit + std::chrono::seconds(1));
  base::flushOutput();
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a peer that has gone must fail as an error, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  runtime::holdSignals();
  raiseOpenFileLimit();
  keepFreedMemory();
  account::accounts();
  relay::connections();
  limiter::limiters();

  base::printLine("start time: " + mylib::GetDateTime() + " \nversion: " + std::string(runtime::version()));

  runtime::recordCommandLine(std::span<const char* const>(argv, argc));
  handover::rememberProgram(std::span<const char* const>(argv, argc));
  auto parsed = runtime::parseSettings(argv[0], std::span<const char* const>(argv + 1, argc - 1));
  if (!parsed.settings) {
    base::flushOutput();
    base::writeAll(STDERR_FILENO, parsed.errorOutput);
    _exit(2);
  }
  runtime::installSettings(std::move(*parsed.settings));
  if (const std::string error = guard::installDestinationPolicy(std::getenv("RELAYNODE_DESTINATION_POLICY"));
      !error.empty()) {
    base::flushOutput();
    base::writeAll(STDERR_FILENO, "invalid RELAYNODE_DESTINATION_POLICY: " + error + "\n");
    _exit(2);
  }
  for (const std::string& error :
       {handover::checkDrainLimit(), guard::startThrottle(), usage::readReporterSettings()}) {
    if (error.empty()) continue;
    base::flushOutput();
    base::writeAll(STDERR_FILENO, error + "\n");
    _exit(2);
  }
  runtime::hideSecretsFromProcessList(argc, argv);
  runtime::stats().startTime = std::time(nullptr);

  handover::adoptFromPredecessor();
  // Once a successor serves, what this process counted goes to the service, and again before it exits
  // drained; each process reports under its own start, so the two never count the same bytes.
  handover::beforeDrainedExit([]() -> boost::asio::awaitable<void> { co_await usage::flushUsage(kFlushLimit); });

  base::workers().start();
  runtime::waitForSignals(handover::requestHandover, flushBeforeTerm);
  startTask(guard::followOwnAddresses());
  startTask(console::webServer());
  startTask(usage::runUsage(cutExhausted));
  // The archiver compresses whole files: a thread of its own, so it never stalls a worker.
  std::thread(runtime::compressLogFile).detach();
  startTask(httpproxy::startHttpProxy(runtime::settings().httpListen));
  startTask(httpproxy::startHttpProxy(runtime::settings().httpListen2));
  for (int port = 30001; port <= 30254; ++port) startTask(httpproxy::startHttpProxy(portAddress(port)));
  for (int port = 20001; port <= 20254; ++port) startTask(socks5::startSocks(portAddress(port)));
  startTask(socks5::startSocks(runtime::settings().listen));

  // The listen2 listener is the main flow: the process lives exactly as long as it serves.
  boost::asio::io_context mainFlow(1);
  base::bindLoadThread(mainFlow);
  base::spawnTask(mainFlow.get_executor(), socks5::startSocks(runtime::settings().listen2));
  handover::announceServing(kListeners);
  mainFlow.run();
  // The main flow's listener also ends when a successor took it over: then serve what is left.
  if (handover::handedOver()) handover::drainThenExit();
  base::flushOutput();
  _exit(0);
}
