/*
 * Takes over the sockets and accounts of the process that started this one, then follows its live
 * counts while it drains. adoptFromPredecessor reads messages until stateSent and only then stores
 * the channel in predecessor(); announceServing later sends serving on it and keeps reading count
 * changes. Counts taken over are also kept per user in a map guarded by its own mutex, so that
 * what is left when the channel ends can be subtracted.
 */
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "account/usermanager.hpp"
#include "handover/handover.hpp"
#include "handover/program.hpp"
#include "handover/state.hpp"
#include "handover/systemd.hpp"
#include "net/listeners.hpp"
#include "runtime/stats.hpp"

namespace handover {

namespace {

constexpr auto kStateWait = std::chrono::seconds(30);
constexpr auto kStartsWait = std::chrono::seconds(60);

// The live counts the predecessor still holds, per account, so that they can be taken back at once if
// it goes without reporting each end (its drain limit passed, or it crashed).
struct PredecessorCounts {
  std::mutex mu;
  std::map<std::string, std::int64_t> byUser;
} counts;

// A user that currOnlineAdd turns down enters neither the total nor the map, so forgetPredecessor
// subtracts only what was added. A user at 3 who gets -3 reaches 0 and loses the entry.
void countPredecessor(const std::string& user, std::int64_t delta) {
  if (!account::accounts().currOnlineAdd(user, delta)) return;
  runtime::stats().predecessorConnCount.fetch_add(delta);
  std::lock_guard lock(counts.mu);
  if ((counts.byUser[user] += delta) == 0) counts.byUser.erase(user);
}

// Swapping the map out keeps the mutex free during the account calls and leaves it empty, so a
// second call subtracts nothing.
void forgetPredecessor() {
  std::map<std::string, std::int64_t> left;
  {
    std::lock_guard lock(counts.mu);
    left.swap(counts.byUser);
  }
  for (const auto& [user, n] : left) {
    account::accounts().currOnlineAdd(user, -n);
    runtime::stats().predecessorConnCount.fetch_sub(n);
  }
}

// Address i belongs to descriptor i. With unequal counts no pairing can be relied on, so every
// descriptor is closed and none is offered.
void take(Listeners& m, std::vector<int>& fds) {
  if (m.addresses.size() != fds.size()) {
    for (const int fd : fds) ::close(fd);
    return;
  }
  std::vector<net::ListenerSocket> sockets;
  for (std::size_t i = 0; i < fds.size(); ++i) sockets.push_back({std::move(m.addresses[i]), fds[i]});
  net::offerInherited(std::move(sockets));
}

void take(Accounts& m) {
  for (auto& [user, info] : m.entries) {
    // An entry with 5 live connections is stored with 0 and then raised by 5 through
    // countPredecessor, so that those 5 also reach the predecessor total and the map.
    const std::int64_t live = info.currOnline;
    info.currOnline = 0;
    account::accounts().set(user, std::move(info));
    if (live != 0) countPredecessor(user, live);
  }
}

// Until the predecessor has gone: each change of its live counts, and how many generations follow.
void followPredecessor(std::shared_ptr<Channel> channel) {
  for (;;) {
    auto got = channel->receive();
    for (const int fd : got.fds) ::close(fd);
    if (!got.message) break;
    if (auto* d = std::get_if<OnlineDelta>(&*got.message)) countPredecessor(d->user, d->delta);
  }
  forgetPredecessor();
}

}  // namespace

void adoptFromPredecessor() {
  const int fd = predecessorChannel();
  if (fd < 0) return;
  auto channel = std::make_shared<Channel>(fd);
  // One deadline covers the whole transfer; it does not start again with each message.
  const auto due = std::chrono::steady_clock::now() + kStateWait;
  for (;;) {
    auto got = channel->receive(due);
    if (!got.message) {
      for (const int f : got.fds) ::close(f);
      return;  // a predecessor that broke off: bind everything afresh and never tell it we serve
    }
    if (auto* l = std::get_if<Listeners>(&*got.message)) {
      take(*l, got.fds);
      continue;
    }
    for (const int f : got.fds) ::close(f);
    if (auto* a = std::get_if<Accounts>(&*got.message)) take(*a);
    if (auto* s = std::get_if<Signal>(&*got.message); s && *s == Signal::stateSent) break;
  }
  predecessor() = std::move(channel);
}

void announceServing(int listeners) {
  std::thread([listeners] {
    const auto due = std::chrono::steady_clock::now() + kStartsWait;
    // The first test matters because before any start has begun, the number of unsettled ones can
    // be zero too.
    while ((net::begunStarts() < listeners || net::unsettledStarts() > 0) && std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    net::closeUntaken();
    notifySystemdServing();
    auto channel = predecessor();
    if (!channel) return;
    if (!channel->send(Signal::serving)) {
      forgetPredecessor();
      return;
    }
    followPredecessor(std::move(channel));
  }).detach();
}

}  // namespace handover
