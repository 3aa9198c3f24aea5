#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/gauges.hpp"
#include "base/number.hpp"
#include "base/output.hpp"
#include "base/workers.hpp"
#include "handover/handover.hpp"
#include "handover/state.hpp"
#include "httpserver/drain.hpp"
#include "runtime/archiver.hpp"

namespace handover {

namespace {

constexpr std::uint32_t kDefaultDrainLimit = 86400;
constexpr auto kDrainPoll = std::chrono::milliseconds(100);
constexpr auto kFlushWait = std::chrono::seconds(1);
// A draining process closes what it still serves once this many newer generations have followed it:
// three processes at most (two draining, one serving).
constexpr int kGenerationsKept = 2;

std::function<boost::asio::awaitable<void>()> drainHook;

// Changes of live counts on their way to the successor, in order.
struct DeltaQueue {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<OnlineDelta> waiting;
  bool sending = false;
} deltas;

std::atomic<int> generationsAfter{0};

// The main flow ends as soon as its listener is closed, while the handover's thread may still be saying
// so and running the hook: the drain waits for that first.
struct Started {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;
} started;
constexpr auto kStartWait = std::chrono::seconds(30);

std::int64_t liveConnections() {
  std::int64_t n = 0;
  for (const base::WorkerLoad* load : base::workerLoads()) n += load->connections.load();
  return n;
}

void forwardDeltas(std::shared_ptr<Channel> successor) {
  std::unique_lock lock(deltas.mu);
  for (;;) {
    deltas.changed.wait(lock, [] { return !deltas.waiting.empty(); });
    OnlineDelta d = std::move(deltas.waiting.front());
    deltas.waiting.pop_front();
    deltas.sending = true;
    lock.unlock();
    successor->send(d);
    lock.lock();
    deltas.sending = false;
    deltas.changed.notify_all();
  }
}

// The successor says when it has handed over in turn; each such word is passed further back, so every
// draining process knows how many generations follow it.
void followSuccessor(std::shared_ptr<Channel> successor) {
  for (;;) {
    auto got = successor->receive();
    for (const int fd : got.fds) ::close(fd);
    if (!got.message) return;
    const auto* s = std::get_if<Signal>(&*got.message);
    if (!s || *s != Signal::succeeded) continue;
    if (auto p = predecessor()) p->send(Signal::succeeded);
    generationsAfter.fetch_add(1);
  }
}

constexpr const char* kDrainLimitVariable = "RELAYNODE_DRAIN_LIMIT";

// The drain limit in seconds: the default when the setting is unset or empty, nothing when malformed.
std::optional<std::uint32_t> drainLimitSetting() {
  const char* text = std::getenv(kDrainLimitVariable);
  if (!text || !*text) return kDefaultDrainLimit;
  return base::parseWhole<std::uint32_t>(text);
}

void flushDeltas() {
  std::unique_lock lock(deltas.mu);
  deltas.changed.wait_for(lock, kFlushWait, [] { return deltas.waiting.empty() && !deltas.sending; });
}

}  // namespace

std::string checkDrainLimit() {
  if (drainLimitSetting()) return {};
  return std::string("invalid ") + kDrainLimitVariable + ": " + std::getenv(kDrainLimitVariable);
}

void queueDelta(const std::string& user, std::int64_t delta) {
  std::lock_guard lock(deltas.mu);
  deltas.waiting.push_back({user, delta});
  deltas.changed.notify_all();
}

void discardQueuedDeltas() {
  std::lock_guard lock(deltas.mu);
  deltas.waiting.clear();
}

void beforeDrainedExit(std::function<boost::asio::awaitable<void>()> hook) { drainHook = std::move(hook); }

void runDrainHook() {
  if (!drainHook) return;
  auto done = boost::asio::co_spawn(base::workers().next(), drainHook(), boost::asio::use_future);
  try {
    done.get();
  } catch (const std::exception& e) {
    base::logLine(std::string("Error >>> drain hook: ") + e.what());
  }
}

void startDraining(std::shared_ptr<Channel> successor) {
  httpserver::drainConnections();
  runtime::stopArchiving();
  if (auto p = predecessor()) p->send(Signal::succeeded);
  std::thread(forwardDeltas, successor).detach();
  std::thread(followSuccessor, successor).detach();
  runDrainHook();
  std::lock_guard lock(started.mu);
  started.done = true;
  started.changed.notify_all();
}

void drainThenExit() {
  {
    std::unique_lock lock(started.mu);
    started.changed.wait_for(lock, kStartWait, [] { return started.done; });
  }
  // Checked at start: a malformed setting never gets this far.
  const std::uint32_t limit = drainLimitSetting().value_or(kDefaultDrainLimit);
  const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  while (liveConnections() > 0 && generationsAfter.load() < kGenerationsKept &&
         (limit == 0 || std::chrono::steady_clock::now() < due))
    std::this_thread::sleep_for(kDrainPoll);
  runDrainHook();
  flushDeltas();
  base::flushOutput();
  ::_exit(0);
}

}  // namespace handover
