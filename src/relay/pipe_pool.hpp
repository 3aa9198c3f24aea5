#pragma once
#include <cstddef>
#include <cstdint>

namespace relay {

// A kernel pipe for splice(2): bytes move socket -> pipe -> socket without entering user space.
struct Pipe {
  int r = -1;
  int w = -1;
  std::size_t size = 0;  // its capacity in bytes

  explicit operator bool() const { return r >= 0; }
};

// Pipes are taken only while a direction is moving bytes, so an idle relay holds none. One stock per
// worker thread: no lock, and a pipe goes back to the thread that took it. A pipe holds at least
// `size` bytes when the system allows it: a larger one moves more per call.
Pipe takePipe(std::size_t size);
// Returns the pipe to the stock and leaves p empty. A pipe with bytes left in it (a broken transfer) is
// closed instead: it must not carry them into another.
void givePipe(Pipe& p, std::size_t leftover);
// Pipes idle in the stocks of all workers, for the diagnostics: they are not held by any relay.
std::int64_t stockedPipes();

}  // namespace relay
