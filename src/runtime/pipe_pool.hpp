#pragma once
#include <cstddef>

namespace runtime {

// A kernel pipe for splice(2): bytes move socket -> pipe -> socket without entering user space.
struct Pipe {
  int r = -1;
  int w = -1;
  std::size_t held = 0;  // bytes spliced in and not yet out

  explicit operator bool() const { return r >= 0; }
};

// Pipes are taken only while a direction is moving bytes, so an idle relay holds none. One stock per
// worker thread: no lock, and a pipe goes back to the thread that took it.
Pipe takePipe();
// Returns the pipe to the stock (or closes it) and leaves p empty.
void givePipe(Pipe& p);

}  // namespace runtime
