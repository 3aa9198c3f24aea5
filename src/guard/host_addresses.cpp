#include "guard/host_addresses.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>

#include "base/token.hpp"

namespace guard {

namespace asio = boost::asio;
namespace ip = asio::ip;

std::vector<ip::address> interfaceAddresses() {
  std::vector<ip::address> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      out.emplace_back(ip::address_v4(ntohl(sa->sin_addr.s_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::copy(std::begin(sa->sin6_addr.s6_addr), std::end(sa->sin6_addr.s6_addr), bytes.begin());
      out.emplace_back(ip::address_v6(bytes));
    }
  }
  freeifaddrs(list);
  return out;
}

asio::awaitable<void> watchAddressChanges(std::function<void()> changed) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) co_return;
  asio::posix::stream_descriptor kernel(co_await asio::this_coro::executor, fd);
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) co_return;
  // A change between the caller's first reading and this subscription would otherwise go unseen.
  changed();
  char scratch[8192];
  for (;;) {
    if (auto [ec] = co_await kernel.async_wait(asio::posix::stream_descriptor::wait_read, base::useTuple); ec)
      co_return;
    // The news itself does not matter, only that there was some: the whole list is read again.
    // ENOBUFS says some were lost, which is news too.
    for (;;) {
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
      if (n <= 0 && !(n < 0 && errno == ENOBUFS)) break;
    }
    changed();
  }
}

}  // namespace guard
