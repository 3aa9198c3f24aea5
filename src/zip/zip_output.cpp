/*
 * Gathers bytes in a fixed buffer and writes them to a file descriptor whenever it is full and
 * once more at the end. Bytes enter through put, or directly into the span from room followed by a
 * commit of no more than its length. open must succeed first, and only close flushes the last
 * bytes.
 */
#include "zip/zip_output.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zip {

ZipOutput::~ZipOutput() {
  // Nothing is drained here, so bytes still buffered are dropped unless close ran.
  if (fd_ >= 0) ::close(fd_);
}

bool ZipOutput::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

bool ZipOutput::drain() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may accept only part of the request; the loop resumes behind it.
    done += static_cast<std::size_t>(n);
  }
  written_ += used_;
  used_ = 0;
  return true;
}

std::span<unsigned char> ZipOutput::room() {
  if (used_ == buffer_.size() && !drain()) return {};
  return std::span(buffer_).subspan(used_);
}

void ZipOutput::commit(std::size_t n) { used_ += n; }

bool ZipOutput::put(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::span<unsigned char> free = room();
    if (free.empty()) return false;
    const std::size_t n = std::min(free.size(), bytes.size());
    std::copy_n(bytes.data(), n, free.data());
    commit(n);
    bytes.remove_prefix(n);
  }
  return true;
}

bool ZipOutput::close() {
  const bool drained = drain();
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return drained && closed;
}

}  // namespace zip
