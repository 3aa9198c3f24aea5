/*
 * Starts a successor, hands it the listening sockets and accounts, and begins draining once it
 * reports serving. requestHandover runs handOver on its own thread, and that thread does all the
 * sending and waiting. Until serving arrives this process keeps accepting, so a failure before
 * then is undone by giveUp and clients stay with this process.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "account/usermanager.hpp"
#include "base/output.hpp"
#include "base/test_seams.hpp"
#include "handover/handover.hpp"
#include "handover/program.hpp"
#include "handover/state.hpp"
#include "net/listeners.hpp"

namespace handover {

namespace {

constexpr auto kServingWait = std::chrono::seconds(30);
constexpr const char* kBrokeOff = "it exited or broke off before serving";

std::atomic<bool> busy{false};
std::atomic<bool> handedOverNow{false};

bool sendListeners(Channel& channel) {
  const auto sockets = net::acceptingSockets();
  // 600 sockets go out as 250, 250 and 100. Addresses and descriptors are added in step because
  // the receiver pairs them by position.
  for (std::size_t at = 0; at < sockets.size(); at += kMaxSocketsPerMessage) {
    Listeners m;
    std::vector<int> fds;
    for (std::size_t i = at; i < std::min(sockets.size(), at + kMaxSocketsPerMessage); ++i) {
      m.addresses.push_back(sockets[i].address);
      fds.push_back(sockets[i].fd);
    }
    if (!channel.send(m, fds)) return false;
  }
  return true;
}

bool sendAccounts(Channel& channel, const std::vector<std::pair<std::string, account::userInfo>>& entries) {
  for (std::size_t at = 0; at < entries.size(); at += kMaxAccountsPerMessage) {
    Accounts m;
    m.entries.assign(entries.begin() + at, entries.begin() + std::min(entries.size(), at + kMaxAccountsPerMessage));
    if (!channel.send(m)) return false;
  }
  return true;
}

// Why the successor does not serve, or empty once it does.
std::string awaitServing(Channel& channel) {
  const auto due = std::chrono::steady_clock::now() +
                   base::shortenedForTests(base::TestSeam::handoverServingSeconds, kServingWait);
  auto got = channel.receive(due);
  for (const int fd : got.fds) ::close(fd);
  // A timeout also leaves the message empty, so it has to be tested first to get its own reason.
  if (got.timedOut) return "it did not report serving in time";
  if (!got.message) return kBrokeOff;
  if (auto* s = std::get_if<Signal>(&*got.message); s && *s == Signal::serving) return {};
  return "it sent something else than serving";
}

// The watcher is replaced before the queue is cleared; in the other order, a change in between
// could stay queued for a later successor whose snapshot already counts it.
void giveUp(pid_t pid, const std::string& why) {
  account::accounts().snapshotAndWatch(nullptr);
  discardQueuedDeltas();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  base::logLine("handover failed: " + why + "; this process goes on serving");
}

void handOver() {
  auto pair = channelPair();
  if (!pair) return base::logLine("handover failed: no channel; this process goes on serving");
  auto channel = std::make_shared<Channel>(std::move(pair->first));
  // The parent closes its copy of the successor's end right after the fork. If it stayed open, the
  // death of the successor would not show up as a closed channel.
  const pid_t pid = startSuccessor(pair->second);
  ::close(pair->second);
  if (pid < 0) return base::logLine("handover failed: the program could not be started; this process goes on serving");
  // From the snapshot on, every change of a live count is queued for the successor.
  auto entries = account::accounts().snapshotAndWatch(queueDelta);
  // stateSent must come last, since adoptFromPredecessor stops collecting state there. Deltas
  // queued meanwhile wait until startDraining starts their sender.
  const bool sent = sendListeners(*channel) && sendAccounts(*channel, entries) && channel->send(Signal::stateSent);
  if (!sent) return giveUp(pid, kBrokeOff);
  if (const std::string why = awaitServing(*channel); !why.empty()) return giveUp(pid, why);
  // Set before accepting stops, because the main flow may end as soon as its listener closes and
  // then asks handedOver().
  handedOverNow = true;
  net::stopAccepting();
  base::logLine("handed over to process " + std::to_string(pid) + "; this process serves what it has, then exits");
  startDraining(std::move(channel));
}

}  // namespace

bool handedOver() { return handedOverNow.load(); }

void requestHandover() {
  // One at a time, and only while this process is the one serving.
  if (handedOverNow || busy.exchange(true)) return;
  std::thread([] {
    handOver();
    busy = false;
  }).detach();
}

}  // namespace handover
