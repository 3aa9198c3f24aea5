/*
 * Books the traffic of live meters to their accounts. Opening ties a meter to its account,
 * sampling folds in what has moved since the last pass, and closing folds the remainder before the
 * meter leaves the set. Readers get copies made under the same lock, so their figures lag the
 * meters until the next fold.
 */
#include "usage/books.hpp"

#include <boost/asio/post.hpp>

#include <numeric>

#include "usage/meter.hpp"

namespace usage {

void Books::keepUnreported(bool keep) {
  std::lock_guard lock(mu_);
  keepUnreported_ = keep;
}

void Books::open(Meter& m, const std::string& user) {
  std::lock_guard lock(mu_);
  Account& a = accounts_[user];  // entries are nodes: the pointer holds while others come and go
  ++a.live;
  ++a.opened[index(m.service_)];
  a.lastActive = Clock::now();
  ++live_[index(m.service_)];
  m.account_ = &a;
  // A fresh number for each opening keeps a cut already posted from hitting a later meter at the
  // same address.
  m.serial_ = ++lastSerial_;
  meters_.insert(&m);
}

std::size_t Books::cut(const std::string& user) {
  std::lock_guard lock(mu_);
  const auto it = accounts_.find(user);
  if (it == accounts_.end()) return 0;
  std::size_t told = 0;
  for (Meter* m : meters_) {
    if (m->account_ != &it->second || !m->cut_) continue;
    ++told;
    // On the meter's own executor nothing else can end it meanwhile, so once found still counting
    // it lives through the call; the cut ends the relay later, which takes the lock again.
    boost::asio::post(m->cutOn_, [this, m, serial = m->serial_] {
      // counts has released mu_ by the time cut_ runs, so a cut that closes the meter can take the
      // lock.
      if (counts(m, serial)) m->cut_();
    });
  }
  return told;
}

bool Books::counts(const Meter* m, std::uint64_t serial) const {
  std::lock_guard lock(mu_);
  // The order matters: m may be gone, so it is only compared as a pointer until the set proves it
  // live.
  return meters_.contains(const_cast<Meter*>(m)) && m->serial_ == serial;
}

void Books::close(Meter& m) {
  std::lock_guard lock(mu_);
  // Books the bytes moved since the last sample, which would otherwise be lost with the meter.
  fold(m, Clock::now());
  --m.account_->live;
  --live_[index(m.service_)];
  meters_.erase(&m);
}

// The caller holds mu_. With 500 read and 300 already folded, 200 is booked.
void Books::fold(Meter& m, Clock::time_point now) {
  const Flow seen = m.read();
  const Flow moved{seen.up - m.folded_.up, seen.down - m.folded_.down};
  if (moved.empty()) return;
  m.folded_ = seen;
  Account& a = *m.account_;
  a.bytes[index(m.service_)] += moved;
  if (keepUnreported_) a.unreported += moved;
  a.lastActive = now;
  sinceSample_ += moved;
}

void Books::sample(Clock::time_point now) {
  std::lock_guard lock(mu_);
  for (Meter* m : meters_) fold(*m, now);
  history_.record(std::chrono::system_clock::now(), sinceSample_, std::accumulate(live_.begin(), live_.end(), 0LL));
  sinceSample_ = {};
  // Requiring live == 0 keeps every account_ pointer of an open meter valid.
  std::erase_if(accounts_, [&](const auto& entry) {
    const Account& a = entry.second;
    return a.live == 0 && a.unreported.empty() && now - a.lastActive > idleLimit_;
  });
}

std::vector<Delta> Books::takeUnreported(std::size_t max) {
  std::lock_guard lock(mu_);
  std::vector<Delta> taken;
  for (auto& [user, a] : accounts_) {
    if (taken.size() == max) break;
    if (a.unreported.empty()) continue;
    taken.push_back(Delta{user, a.unreported});
    // Cleared under the same lock, so no byte is handed out twice; accounts beyond max keep theirs
    // for a later call.
    a.unreported = {};
  }
  return taken;
}

std::vector<AccountFigures> Books::figures() const {
  std::lock_guard lock(mu_);
  std::vector<AccountFigures> all;
  all.reserve(accounts_.size());
  for (const auto& [user, a] : accounts_) all.push_back(AccountFigures{user, a.bytes, a.opened});
  return all;
}

std::array<std::int64_t, kServices> Books::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

std::size_t Books::accounts() const {
  std::lock_guard lock(mu_);
  return accounts_.size();
}

std::vector<HistoryPoint> Books::history() const {
  std::lock_guard lock(mu_);
  return history_.points();
}

Books& books() {
  static Books theBooks;
  return theBooks;
}

}  // namespace usage
