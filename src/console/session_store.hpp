#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "console/session.hpp"
#include "console/session_clock.hpp"

namespace console {

// The sessions saved so far, in memory only. Opening a session, the common case, shares the lock;
// saving and the clean-up take it alone.
class SessionStore {
 public:
  static constexpr std::chrono::seconds kLifetime{7200};

  // The stored, unexpired session of that id with its expiry pushed to now plus the lifetime; null
  // when there is none.
  std::shared_ptr<Session> open(const std::string& id, SessionTime now);
  // Stores the session if it is not stored yet; either way it lives for the lifetime from now.
  void save(const std::shared_ptr<Session>& session, SessionTime now);
  void remove(const std::string& id);
  // Removes the sessions whose lifetime has passed.
  void sweep(SessionTime now);
  std::size_t size() const;

 private:
  struct Entry {
    explicit Entry(std::shared_ptr<Session> s, SessionTime expiry)
        : session(std::move(s)), expiry(expiry.time_since_epoch().count()) {}
    std::shared_ptr<Session> session;
    std::atomic<SessionTime::rep> expiry;  // pushed under the shared lock
  };

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> sessions_;
};

}  // namespace console
