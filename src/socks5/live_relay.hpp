#pragma once
#include <string>

#include "relay/relay.hpp"

namespace socks5 {

// Counts a CONNECT relay for exactly as long as it is live: in connCount, in its account's live count
// and in the connection registry.
class LiveRelay : public relay::RelayGuard {
 public:
  LiveRelay(relay::Relay& relay, std::string user);
  ~LiveRelay() override;

 private:
  const std::uint64_t id_;
  const std::string user_;
};

}  // namespace socks5
