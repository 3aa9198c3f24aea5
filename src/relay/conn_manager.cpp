/*
 * Maps relay ids to accounts and relays under one mutex, and closes an account's relays by posting
 * to each one's executor. The lock covers the map alone; closing happens later, in the posted
 * handlers.
 */
#include "relay/conn_manager.hpp"

#include <boost/asio/post.hpp>

#include "relay/relay.hpp"

namespace relay {

void connManager::set(Relay& relay, std::string user) {
  std::lock_guard lock(mu_);
  // Setting an id again replaces its entry.
  clients_.insert_or_assign(relay.id(), Entry{std::move(user), &relay});
}

std::optional<std::string> connManager::get(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  auto it = clients_.find(id);
  if (it == clients_.end()) return std::nullopt;
  return it->second.user;
}

void connManager::del(std::uint64_t id) {
  std::lock_guard lock(mu_);
  clients_.erase(id);
}

Relay* connManager::find(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second.relay;
}

std::size_t connManager::closeUser(const std::string& user) {
  std::lock_guard lock(mu_);
  std::size_t told = 0;
  for (const auto& [id, entry] : clients_) {
    if (entry.user != user) continue;
    ++told;
    // A relay leaves the registry on its own worker before it is deleted, so finding it there proves
    // it is alive.
    boost::asio::post(entry.relay->executor(), [this, id = id] {
      // post never runs this handler inside the loop, which matters because find() locks mu_,
      // still held there, and std::mutex is not recursive.
      if (Relay* relay = find(id)) relay->close();
    });
  }
  // Counts posted closes; a relay may end by itself before its handler runs.
  return told;
}

std::size_t connManager::size() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

connManager& connections() {
  static connManager registry;
  return registry;
}

}  // namespace relay
