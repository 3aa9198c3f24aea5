#include "socks5/conn_manager.hpp"

#include <boost/asio/post.hpp>

namespace socks5 {

void connManager::set(tcp::socket& client, std::string user) {
  std::lock_guard lock(mu_);
  clients_.insert_or_assign(&client, Entry{std::move(user), client.get_executor(), &client});
}

std::optional<std::string> connManager::get(const tcp::socket& client) const {
  std::lock_guard lock(mu_);
  auto it = clients_.find(&client);
  if (it == clients_.end()) return std::nullopt;
  return it->second.user;
}

void connManager::del(const tcp::socket& client) {
  std::lock_guard lock(mu_);
  clients_.erase(&client);
}

std::size_t connManager::closeUser(const std::string& user) {
  std::lock_guard lock(mu_);
  std::size_t told = 0;
  for (const auto& [key, entry] : clients_) {
    if (entry.user != user) continue;
    ++told;
    // The close runs on the relay's own worker. A relay removes its entry on that same worker before
    // its socket goes away, so finding the entry there again proves the socket is still alive.
    boost::asio::post(entry.owner, [this, client = entry.client, user] {
      boost::system::error_code ignored;
      if (get(*client) == user) client->close(ignored);
    });
  }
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

}  // namespace socks5
