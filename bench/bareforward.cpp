// bareforward: the cheapest relay there is, with no protocol at all: every connection to LISTEN
// is joined to a new connection to TARGET, and bytes move both ways until either side ends.
// On two cores shared with the load generator a relay is CPU-bound, so this is the ceiling
// any proxy can reach. Bytes move by splice(2) through a pipe (the default: it cost about half
// the CPU per byte of the copy here) or by a plain 64 KiB copy loop. READ_MAX caps what one read
// takes (splice only): a paced relay reads at most 32 KiB and writes it before it reads again, so
// `bareforward ... splice 32768` is the ceiling for the same work.
//   usage: bareforward LISTEN_IP:PORT TARGET_IP:PORT [splice|copy] [READ_MAX]
#include <boost/asio.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "forwarder.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using forwarder::tok;

awaitable<void> copyPump(tcp::socket& from, tcp::socket& to) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), tok);
    if (ec) co_return;
    if (auto [ec2, m] = co_await asio::async_write(to, asio::buffer(buf.data(), n), tok); ec2) co_return;
  }
}

// Socket to pipe to socket, never through user space. A 1 MiB pipe moves more per call than the
// default 64 KiB and halved the CPU cost per byte here. Each read is written out whole before the
// next one.
awaitable<void> splicePump(tcp::socket& from, tcp::socket& to, std::size_t readMax) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) co_return;
  fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
  constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  for (bool open = true; open;) {
    ssize_t n = splice(from.native_handle(), nullptr, p[1], nullptr, readMax, flags);
    if (n < 0 && errno == EAGAIN) {
      open = !std::get<0>(co_await from.async_wait(tcp::socket::wait_read, tok));
      continue;
    }
    open = n > 0;
    while (open && n > 0) {
      const ssize_t m = splice(p[0], nullptr, to.native_handle(), nullptr, size_t(n), flags);
      if (m > 0)
        n -= m;
      else if (m < 0 && errno == EAGAIN)
        open = !std::get<0>(co_await to.async_wait(tcp::socket::wait_write, tok));
      else
        open = false;
    }
  }
  close(p[0]);
  close(p[1]);
}

struct Link {
  tcp::socket client, server;
};

struct Mode {
  bool splice = true;
  std::size_t readMax = 1 << 20;  // one full pipe
};

// Whichever direction ends first closes both sockets, which ends the other one too.
awaitable<void> direction(std::shared_ptr<Link> link, bool up, Mode mode) {
  auto& from = up ? link->client : link->server;
  auto& to = up ? link->server : link->client;
  if (mode.splice)
    co_await splicePump(from, to, mode.readMax);
  else
    co_await copyPump(from, to);
  link->client.close();
  link->server.close();
}

awaitable<void> join(tcp::socket client, tcp::endpoint target, Mode mode) {
  const auto ex = client.get_executor();
  auto link = std::make_shared<Link>(Link{std::move(client), tcp::socket(ex)});
  if (auto [ec] = co_await link->server.async_connect(target, tok); ec) co_return;
  for (auto* s : {&link->client, &link->server}) {
    s->set_option(tcp::no_delay(true));
    s->native_non_blocking(true);
  }
  asio::co_spawn(link->client.get_executor(), direction(link, false, mode), asio::detached);
  co_await direction(link, true, mode);
}

int main(int argc, char** argv) {
  Mode mode;
  if (argc >= 4) mode.splice = std::string(argv[3]) == "splice";
  if (argc >= 5) mode.readMax = std::strtoul(argv[4], nullptr, 10);
  if (argc < 3 || argc > 5 || (argc >= 4 && !mode.splice && std::string(argv[3]) != "copy") || mode.readMax == 0 ||
      mode.readMax > (1u << 20)) {
    std::cerr << "usage: bareforward LISTEN_IP:PORT TARGET_IP:PORT [splice|copy] [READ_MAX (1..1048576)]\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const auto target = forwarder::endpointOf(argv[2]);
  forwarder::serve(argv[1], BOOST_ASIO_CONCURRENCY_HINT_DEFAULT,
                   [&](tcp::socket client) { return join(std::move(client), target, mode); });
}
