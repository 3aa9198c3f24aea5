/*
 * Sends and receives encoded messages over a Unix sequenced-packet socket, with descriptors as
 * SCM_RIGHTS control data. The socket keeps message boundaries, so one sendmsg matches one recvmsg
 * and no length prefix is needed. A Channel owns its descriptor, and a move leaves -1 behind.
 */
#include "handover/channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace handover {

namespace {

constexpr std::size_t kMaxFds = 253;

void closeAll(const std::vector<int>& fds) {
  for (const int fd : fds) ::close(fd);
}

}  // namespace

Channel::~Channel() {
  if (fd_ >= 0) ::close(fd_);
}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool Channel::send(const Message& message, std::span<const int> fds) {
  const std::string bytes = encode(message);
  // An empty encoding means the message broke the codec's bounds, so false can also come back
  // while the peer is still there.
  if (bytes.empty() || fds.size() > kMaxFds) return false;
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  if (!fds.empty()) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t n;
  // With MSG_NOSIGNAL a closed peer gives an error here instead of raising SIGPIPE.
  do n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == ssize_t(bytes.size());
}

Channel::Received Channel::receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
  Received out;
  for (;;) {
    int wait = -1;
    if (deadline) {
      // Rounding up turns 0.4 ms into 1, so poll does not time out early. A deadline already past
      // gives 0, which still picks up a waiting message. An interrupted poll computes the rest
      // anew.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      wait = int(std::max<std::int64_t>(0, left.count()));
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      out.timedOut = true;
      return out;
    }
    break;
  }
  std::string bytes(kMaxMessage, '\0');
  iovec iov{bytes.data(), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  // The flag makes received descriptors close-on-exec from the start, so a program started
  // meanwhile by another thread cannot inherit them.
  do n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return out;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header, whose aligned size is CMSG_LEN(0); with 4-byte ints, 8 bytes
    // beyond it are two descriptors.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* data = reinterpret_cast<const int*>(CMSG_DATA(c));
    for (std::size_t i = 0; i < count; ++i) out.fds.push_back(data[i]);
  }
  // A cut message or cut descriptors is a broken peer: nothing of it is kept.
  if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    closeAll(std::exchange(out.fds, {}));
    return out;
  }
  bytes.resize(std::size_t(n));
  out.message = decode(bytes);
  if (!out.message) closeAll(std::exchange(out.fds, {}));
  return out;
}

std::optional<std::pair<Channel, int>> channelPair() {
  int fds[2];
  // Both ends begin close-on-exec; the child in startSuccessor lifts that for its own end before
  // execve.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  return std::pair<Channel, int>{Channel(fds[0]), fds[1]};
}

}  // namespace handover
