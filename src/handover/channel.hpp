#pragma once
#include <chrono>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "handover/codec.hpp"

// One end of the local sequenced-packet socket between a node and its successor. Blocking calls, made
// only by the threads that run a handover, never by a worker.
namespace handover {

class Channel {
 public:
  explicit Channel(int fd = -1) : fd_(fd) {}
  ~Channel();
  Channel(Channel&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Channel& operator=(Channel&& other) noexcept;

  bool open() const { return fd_ >= 0; }
  // Sends one message, with descriptors riding along; false when the peer has gone.
  bool send(const Message& message, std::span<const int> fds = {});

  struct Received {
    std::optional<Message> message;  // none: the peer closed, broke the bounds, or the wait ran out
    std::vector<int> fds;            // the caller owns these
    bool timedOut = false;
  };
  // Waits for the next message, for ever or until the deadline.
  Received receive(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  int fd_;
};

// A connected pair: this process keeps the channel, the descriptor is for the successor.
std::optional<std::pair<Channel, int>> channelPair();

}  // namespace handover
