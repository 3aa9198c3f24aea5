/*
 * Keeps the accounts in one map behind one mutex, held by each method for its whole body. Lookups
 * hand out copies, which stay valid but do not follow later changes to the entry.
 */
#include "account/usermanager.hpp"

namespace account {

std::optional<userInfo> userManager::get(const std::string& user) const {
  std::lock_guard lock(mu_);
  const auto it = user_.find(user);
  if (it == user_.end()) return std::nullopt;
  return it->second;
}

void userManager::set(const std::string& user, userInfo info) {
  std::lock_guard lock(mu_);
  user_.insert_or_assign(user, std::move(info));
}

std::optional<userInfo> userManager::setIfAbsent(const std::string& user, userInfo fresh) {
  std::lock_guard lock(mu_);
  // Of two first logins racing for one user, the second gets the first one's entry and its own
  // record is dropped.
  const auto [it, inserted] = user_.try_emplace(user, std::move(fresh));
  if (inserted) return std::nullopt;
  return it->second;
}

bool userManager::currOnlineAdd(const std::string& user, std::int64_t delta) {
  std::lock_guard lock(mu_);
  const auto it = user_.find(user);
  if (it == user_.end()) return false;
  // Wrapping arithmetic: no bound is applied, and a signed overflow must not be undefined behaviour.
  it->second.currOnline = std::int64_t(std::uint64_t(it->second.currOnline) + std::uint64_t(delta));
  // Told only of changes that were applied; an unknown account has returned already.
  if (watch_) watch_(user, delta);
  return true;
}

std::vector<std::pair<std::string, userInfo>> userManager::snapshotAndWatch(OnlineWatch watch) {
  std::lock_guard lock(mu_);
  watch_ = std::move(watch);
  // Copied while the lock is still held, so no count can change between installing the watcher and
  // taking the snapshot.
  return {user_.begin(), user_.end()};
}

void userManager::expireNow(const std::string& user) {
  std::lock_guard lock(mu_);
  // The checks require now < expire, which 0 never satisfies.
  if (auto it = user_.find(user); it != user_.end()) it->second.expire = 0;
}

std::size_t userManager::size() const {
  std::lock_guard lock(mu_);
  return user_.size();
}

userManager& accounts() {
  static userManager cache;
  return cache;
}

}  // namespace account
