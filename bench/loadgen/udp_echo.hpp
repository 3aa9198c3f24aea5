#pragma once
// The loopback UDP echo server of the udp mode: one socket, batches of datagrams per system call,
// on a thread of its own so that it costs as little as possible of the shared cores.
#include "common.hpp"

#include <atomic>
#include <string>
#include <thread>

namespace loadgen {

class UdpEcho {
 public:
  explicit UdpEcho(const std::string& ip);
  ~UdpEcho();
  udp::endpoint endpoint() const { return at_; }

 private:
  void run();
  int fd_ = -1;
  udp::endpoint at_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace loadgen
