#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace account {

// One cached account, fields in the order the cache stores them.
struct userInfo {
  std::string password;
  std::string nodeip;
  std::int64_t maxOnline = 0;
  std::int64_t currOnline = 0;
  std::int64_t expire = 0;  // Unix seconds after which the entry stops answering checks
  std::int64_t upLimit = 0;
  std::int64_t downLimit = 0;
};

// The account cache. Every operation holds the lock only for its own map access; entries are never
// removed, and once made only currOnline changes (and expire, when a quota runs out).
class userManager {
 public:
  // A copy of the entry, or nullopt when the account has none.
  std::optional<userInfo> get(const std::string& user) const;
  // Stores the whole record, replacing any entry there.
  void set(const std::string& user, userInfo info);
  // Under one hold of the lock: the entry already there (left untouched), or nullopt after storing
  // fresh. The checks use this so a concurrent first login never overwrites a live count.
  std::optional<userInfo> setIfAbsent(const std::string& user, userInfo fresh);
  // Adds delta to currOnline of an existing entry; false (and no entry made) for an unknown account.
  bool currOnlineAdd(const std::string& user, std::int64_t delta);
  // Makes the entry answer no more checks, so the next login asks the service; its live count stays
  // for the relays still ending.
  void expireNow(const std::string& user);
  std::size_t size() const;

  // Every later currOnlineAdd is also told to watch, under the lock (so it must not call back into the
  // cache); returns the entries as they were when watching began. A successor learns the live counts
  // this way and then each change to them, missing none and counting none twice.
  using OnlineWatch = std::function<void(const std::string& user, std::int64_t delta)>;
  std::vector<std::pair<std::string, userInfo>> snapshotAndWatch(OnlineWatch watch);

  // Walks every entry under the lock; the callback must not call back into the cache.
  template <class Callback>
  void forEach(Callback&& callback) const {
    std::lock_guard lock(mu_);
    for (const auto& [user, info] : user_) callback(user, info);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, userInfo> user_;
  OnlineWatch watch_;
};

// The process-wide cache.
userManager& accounts();

}  // namespace account
