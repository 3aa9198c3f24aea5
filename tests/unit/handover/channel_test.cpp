/*
 * Checks a connected pair of handover channels from both ends. Listener names sent on one side
 * must arrive on the other with their sockets in matching order, and a peer that stays silent,
 * sends bytes that do not decode, or closes must end a receive without a message. The second end
 * is also used as a plain descriptor, which lets a test bypass Channel and write raw bytes to it.
 */
#include "handover/channel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using handover::Channel;

// An open descriptor's identity, to tell that a passed socket is the same one.
ino_t inodeOf(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_ino;
}

TEST(HandoverChannel, SocketsRideAlongWithTheirNames) {
  auto pair = handover::channelPair();
  ASSERT_TRUE(pair);
  Channel far(pair->second);
  std::vector<int> sockets;
  handover::Listeners names;
  // The sockets are never bound, so the addresses are only labels, running from port 20001 to
  // 20250.
  for (int i = 0; i < 250; ++i) {
    sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    names.addresses.push_back("0.0.0.0:" + std::to_string(20001 + i));
  }
  ASSERT_TRUE(pair->first.send(names, sockets));
  auto got = far.receive(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(got.message);
  EXPECT_EQ(std::get<handover::Listeners>(*got.message).addresses, names.addresses);
  ASSERT_EQ(got.fds.size(), sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // The kernel gives a passed socket a new descriptor number, so only the inode can show it is
    // the same socket.
    EXPECT_EQ(inodeOf(got.fds[i]), inodeOf(sockets[i]));
    ::close(got.fds[i]);
    ::close(sockets[i]);
  }
}

TEST(HandoverChannel, ABrokenOrSilentPeerEndsTheWait) {
  auto pair = handover::channelPair();
  ASSERT_TRUE(pair);
  {
    Channel far(pair->second);
    auto got = far.receive(std::chrono::steady_clock::now() + 50ms);
    EXPECT_TRUE(got.timedOut);
    EXPECT_FALSE(got.message);
    // Bytes that decode to nothing, with a descriptor: neither is kept.
    const std::string junk = "Zjunk";
    const int spare = ::socket(AF_INET, SOCK_STREAM, 0);
    msghdr msg{};
    iovec iov{const_cast<char*>(junk.data()), junk.size()};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counted for the buffer.
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &spare, sizeof(int));
    ASSERT_EQ(::sendmsg(pair->second, &msg, 0), ssize_t(junk.size()));
    ::close(spare);
    got = pair->first.receive(std::chrono::steady_clock::now() + 5s);
    EXPECT_FALSE(got.message);
    EXPECT_TRUE(got.fds.empty());
    // The junk itself must end this wait, not the five second deadline.
    EXPECT_FALSE(got.timedOut);
  }
  auto got = pair->first.receive(std::chrono::steady_clock::now() + 5s);  // the far end has closed
  EXPECT_FALSE(got.message);
  EXPECT_FALSE(got.timedOut);
}

}  // namespace
