/*
 * Keeps sessions by id, each with an expiry that every successful open pushes forward. An expired
 * session is refused by open even before sweep has removed it.
 */
#include "console/session_store.hpp"

#include <mutex>

namespace console {

namespace {
SessionTime::rep expiryFrom(SessionTime now) { return (now + SessionStore::kLifetime).time_since_epoch().count(); }
}  // namespace

std::shared_ptr<Session> SessionStore::open(const std::string& id, SessionTime now) {
  std::shared_lock lock(mu_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.expiry.load() <= now.time_since_epoch().count()) return nullptr;
  // Other threads may be storing here too under the shared lock, which is why the expiry is
  // atomic.
  it->second.expiry.store(expiryFrom(now));
  return it->second.session;
}

void SessionStore::save(const std::shared_ptr<Session>& session, SessionTime now) {
  std::unique_lock lock(mu_);
  // With an id already stored, the session held there stays and only its expiry moves.
  const auto [it, added] = sessions_.try_emplace(session->id(), session, now + kLifetime);
  if (!added) it->second.expiry.store(expiryFrom(now));
}

void SessionStore::remove(const std::string& id) {
  std::unique_lock lock(mu_);
  sessions_.erase(id);
}

void SessionStore::sweep(SessionTime now) {
  std::unique_lock lock(mu_);
  // The same comparison as in open: a session is over at the very instant of its expiry.
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.expiry.load() <= now.time_since_epoch().count(); });
}

std::size_t SessionStore::size() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

}  // namespace console
