/*
 * Moves one chunk at a time from socket to socket through a pipe or, failing that, a buffer.
 * take() comes first, then fill(), then flush() until held_ is zero.
 */
#include "relay/carrier.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>

namespace relay {

namespace {
constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
}  // namespace

void Carrier::take() {
  if ((pipe_ = takePipe())) return;
  buffer_ = takeBuffer();
  offset_ = 0;
}

void Carrier::release() {
  // The pipe pool needs held_ before it is zeroed, to tell a drained pipe from one with leftovers.
  givePipe(pipe_, held_);
  giveBuffer(std::move(buffer_));
  held_ = 0;
}

ssize_t Carrier::fill(int fd, std::size_t max) {
  const ssize_t n = pipe_ ? ::splice(fd, nullptr, pipe_.w, nullptr, max, kSpliceFlags)
                          : ::recv(fd, buffer_->data(), std::min(max, buffer_->size()), MSG_DONTWAIT);
  if (n > 0) {
    // Set, not added to, so the carrier must be empty before a fill.
    held_ = static_cast<std::size_t>(n);
    offset_ = 0;
  }
  return n;
}

ssize_t Carrier::flush(int fd) {
  const ssize_t n = pipe_ ? ::splice(pipe_.r, nullptr, fd, nullptr, held_, kSpliceFlags)
                          : ::send(fd, buffer_->data() + offset_, held_, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) {
    held_ -= static_cast<std::size_t>(n);
    offset_ += static_cast<std::size_t>(n);
  }
  return n;
}

}  // namespace relay
