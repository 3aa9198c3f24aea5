#pragma once
#include <atomic>
#include <cstdint>

namespace runtime {

// Process-wide node statistics; every change and read is atomic.
struct NodeStats {
  std::atomic<std::int64_t> startTime{0};   // Unix seconds, set once before any service starts
  std::atomic<std::int64_t> connCount{0};   // live SOCKS5 TCP relays plus UDP associations
  std::atomic<std::int64_t> predecessorConnCount{0};  // the same, still served by draining predecessors
  std::atomic<std::uint64_t> udpSerial{0};  // UDP associations started
};

NodeStats& stats();

}  // namespace runtime
