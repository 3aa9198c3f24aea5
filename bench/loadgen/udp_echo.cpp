/*
 * Echoes datagrams on one IPv4 socket back to their senders. The constructor binds the socket and
 * then starts the thread that runs the loop. The destructor sets stop_, joins the thread and only
 * then closes the socket, so the loop never uses a closed descriptor.
 */
#include "udp_echo.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace loadgen {
namespace {

constexpr int batch = 64;
constexpr int slot = 2048;

}  // namespace

UdpEcho::UdpEcho(const std::string& ip) {
  // Port 0 lets the kernel choose a free port; getsockname below reads the choice into at_.
  udp::endpoint want(asio::ip::make_address(ip), 0);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("udp echo: socket");
  // Bursts from a hundred associations at once must not overflow the default buffer.
  const int big = 8 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
  if (bind(fd_, want.data(), want.size()) != 0) throw std::runtime_error("udp echo: bind " + ip);
  socklen_t len = sizeof(sockaddr_in);
  getsockname(fd_, at_.data(), &len);
  thread_ = std::thread([this] { run(); });
}

UdpEcho::~UdpEcho() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

void UdpEcho::run() {
  std::array<std::array<char, slot>, batch> data;
  std::array<sockaddr_in, batch> from;
  std::array<iovec, batch> iov;
  std::array<mmsghdr, batch> msgs;
  pollfd p{fd_, POLLIN, 0};
  while (!stop_) {
    // The 50 ms limit bounds how long an idle loop takes to notice stop_.
    if (poll(&p, 1, 50) <= 0) continue;
    // The headers are rebuilt each round because receiving overwrites msg_namelen and the echo
    // shortens iov_len.
    for (int i = 0; i < batch; ++i) {
      iov[i] = {data[i].data(), slot};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = recvmmsg(fd_, msgs.data(), batch, MSG_DONTWAIT, nullptr);
    // Each received message goes back whole to where it came from.
    for (int i = 0; i < n; ++i) iov[i].iov_len = msgs[i].msg_len;
    // sendmmsg may take only part of the batch: with n = 64 and 40 sent, the next call starts at
    // msgs[40] with 24 left.
    for (int sent = 0; sent < n;) {
      const int m = sendmmsg(fd_, msgs.data() + sent, unsigned(n - sent), 0);
      if (m <= 0) break;
      sent += m;
    }
  }
}

}  // namespace loadgen
