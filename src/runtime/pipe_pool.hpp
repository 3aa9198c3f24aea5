#pragma once
#include <cstddef>
#include <vector>

namespace runtime {

// A kernel pipe for splice(2): bytes move socket -> pipe -> socket without entering user space.
struct Pipe {
  int r = -1;
  int w = -1;
  std::size_t held = 0;  // bytes spliced in and not yet out
};

// Pipes are taken only while a direction is moving bytes, so an idle relay holds none. One pool per
// worker thread: no lock, and a pipe goes back to the thread that took it.
class PipeLease {
 public:
  PipeLease();
  ~PipeLease();
  PipeLease(const PipeLease&) = delete;
  PipeLease& operator=(const PipeLease&) = delete;

  explicit operator bool() const { return pipe_.r >= 0; }
  Pipe& operator*() { return pipe_; }
  Pipe* operator->() { return &pipe_; }

 private:
  Pipe pipe_;
};

}  // namespace runtime
