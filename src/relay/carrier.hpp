#pragma once
#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "relay/buffer_pool.hpp"
#include "relay/pipe_pool.hpp"

namespace relay {

// What holds a direction's bytes between reading and writing: a kernel pipe, so they move socket ->
// pipe -> socket (splice) without entering user space, or, when no pipe can be had (descriptors
// exhausted), a pooled buffer. Held only while bytes are in flight.
class Carrier {
 public:
  Carrier() = default;
  Carrier(const Carrier&) = delete;
  Carrier& operator=(const Carrier&) = delete;
  ~Carrier() { release(); }

  // Takes a pipe, or a buffer when that fails.
  void take();
  // Gives the pipe or buffer back (a pipe with bytes left in it is closed instead).
  void release();
  bool holding() const { return pipe_ || buffer_; }
  std::size_t held() const { return held_; }

  // Moves at most max bytes in from the socket fd: the count, 0 at end of stream, -1 with errno.
  ssize_t fill(int fd, std::size_t max);
  // Moves held bytes out to the socket fd: the count, or -1 with errno.
  ssize_t flush(int fd);

 private:
  Pipe pipe_;
  std::unique_ptr<Buffer> buffer_;
  std::size_t offset_ = 0;  // of the held bytes in buffer_
  std::size_t held_ = 0;
};

}  // namespace relay
