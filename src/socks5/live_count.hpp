#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "relay/relay.hpp"

namespace socks5 {

// Counts one live CONNECT relay or UDP association for exactly as long as it lives: in connCount, in its
// account's live count and, when given one, in a gauge of its own kind.
class LiveCount {
 public:
  explicit LiveCount(std::string user, std::atomic<std::int64_t>* gauge = nullptr);
  ~LiveCount();
  LiveCount(const LiveCount&) = delete;
  LiveCount& operator=(const LiveCount&) = delete;

  const std::string& user() const { return user_; }

 private:
  const std::string user_;
  std::atomic<std::int64_t>* const gauge_;
};

// A CONNECT relay's count, and its entry in the connection registry, for as long as the relay is live.
class LiveRelay : public relay::RelayGuard {
 public:
  LiveRelay(relay::Relay& relay, std::string user);
  ~LiveRelay() override;

 private:
  const LiveCount counted_;
  const std::uint64_t id_;
};

}  // namespace socks5
