#include "net/accept_reserve.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>

#include "net/token.hpp"

namespace net {

namespace asio = boost::asio;

namespace {

bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

// One spare descriptor per thread: acceptors run on several threads, and a shared one would race.
struct Reserve {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ~Reserve() {
    if (fd >= 0) ::close(fd);
  }
};
thread_local Reserve reserve;

// Refuses the clients waiting in the backlog, a bounded number at a time, with the one descriptor in
// reserve.
void refuseWaiting(asio::ip::tcp::acceptor& acceptor) {
  // Another thread may have taken the freed slot the last time, leaving none to re-open: take the
  // reserve back as soon as a descriptor is free again, or this thread could never refuse anew.
  if (reserve.fd < 0) reserve.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (reserve.fd < 0) return;
  ::close(reserve.fd);
  for (int i = 0; i < 64; ++i) {
    const int client = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    ::close(client);
  }
  reserve.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

void holdAcceptReserve() { (void)reserve.fd; }

asio::awaitable<AcceptFailure> refuseWhenExhausted(asio::ip::tcp::acceptor& acceptor,
                                                   const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !acceptor.is_open())
    co_return AcceptFailure::fatal;
  if (!outOfResources(ec)) co_return AcceptFailure::retry;
  refuseWaiting(acceptor);
  asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
  co_await pause.async_wait(useTuple);
  co_return AcceptFailure::retry;
}

}  // namespace net
