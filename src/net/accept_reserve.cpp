#include "net/accept_reserve.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>

#include "base/gauges.hpp"
#include "base/token.hpp"

namespace net {

namespace asio = boost::asio;

namespace {

bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// One spare descriptor per thread: acceptors run on several threads, and a shared one would race.
struct Reserve {
  int fd = openSpare();
  ~Reserve() {
    if (fd >= 0) ::close(fd);
  }
};
thread_local Reserve reserve;

// Refuses the clients waiting in the backlog, a bounded number at a time, with the one descriptor in
// reserve.
void refuseWaiting(asio::ip::tcp::acceptor& acceptor) {
  holdAcceptReserve();
  if (reserve.fd < 0) return;
  ::close(reserve.fd);
  for (int i = 0; i < 64; ++i) {
    const int client = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    ::close(client);
    base::acceptsRefused().fetch_add(1, std::memory_order_relaxed);
  }
  reserve.fd = openSpare();
}

}  // namespace

void holdAcceptReserve() {
  if (reserve.fd < 0) reserve.fd = openSpare();
}

asio::awaitable<AcceptFailure> refuseWhenExhausted(asio::ip::tcp::acceptor& acceptor,
                                                   const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !acceptor.is_open())
    co_return AcceptFailure::fatal;
  if (!outOfResources(ec)) co_return AcceptFailure::retry;
  refuseWaiting(acceptor);
  asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
  co_await pause.async_wait(base::useTuple);
  co_return AcceptFailure::retry;
}

}  // namespace net
