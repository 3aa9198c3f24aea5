#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace relay {

class Relay;

// Registry of live SOCKS5 TCP relays, keyed by relay id, each with the account it was authorized for.
// It holds only where each relay lives, never anything that keeps a relay alive; a relay leaves it
// (under its lock) before it is deleted.
class connManager {
 public:
  void set(Relay& relay, std::string user);
  std::optional<std::string> get(std::uint64_t id) const;
  void del(std::uint64_t id);

  // Cuts every relay of one account: each is closed on its own worker, where it is looked up again by
  // id, so a close can never reach a relay that has gone or a newer one. Returns how many were told.
  std::size_t closeUser(const std::string& user);
  std::size_t size() const;

 private:
  struct Entry {
    std::string user;
    Relay* relay;  // alive while its entry is: only its executor is read off its worker
  };
  Relay* find(std::uint64_t id) const;

  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> clients_;
};

connManager& connections();

}  // namespace relay
