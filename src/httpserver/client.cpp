#include "httpserver/client.hpp"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <memory_resource>

#include "base/spawn.hpp"
#include "net/address.hpp"
#include "net/http_buffer.hpp"

namespace httpserver {

namespace {

tcp::endpoint unmappedEndpoint(const tcp::endpoint& ep) { return {net::unmapped(ep.address()), ep.port()}; }

Connection accepted(tcp::socket socket, std::size_t ceiling) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec), remote = socket.remote_endpoint(ec);
  return Connection{std::move(socket), net::httpReadBuffer(ceiling), unmappedEndpoint(local),
                    unmappedEndpoint(remote), std::nullopt};
}

asio::awaitable<void> closeGentlyOwning(ClientPtr c) { co_await closeGently(c->conn.socket); }

// The end of a wait: the client sent (or went away, which its request's read finds out), or not.
void woken(ClientPtr c, bool readable, bool served) {
  c->idle.reset();
  if (!readable) return finish(std::move(c));
  const auto ex = c->conn.socket.get_executor();
  base::spawnTask(ex, serveRequests(std::move(c), served));
}

}  // namespace

// The head limit is the ceiling on all framing: a head over it still gets its 431.
Client::Client(tcp::socket socket, std::shared_ptr<const Handler> handler, Limits limits, std::shared_ptr<void> keep)
    : gauge(socket.get_executor()),
      conn(accepted(std::move(socket), limits.headBytes)),
      handler(std::move(handler)),
      limits(limits),
      keep(std::move(keep)) {}

void awaitRequest(ClientPtr c, std::optional<Clock::time_point> deadline, bool served) {
  // Registered before the check, so that a drain starting meanwhile either is seen here or cancels the wait.
  if (served) c->idle.emplace(c->conn.socket);
  if (served && draining()) return woken(std::move(c), false, served);
  tcp::socket& socket = c->conn.socket;
  if (!deadline) {
    // Allocated to its size, not from the loop's recycled blocks: those are sized for a request's reads
    // and writes, several times what this wait needs, and an idle client would hold one as long as it idles.
    auto wake = [c = std::move(c), served](boost::system::error_code ec) mutable { woken(std::move(c), !ec, served); };
    const std::pmr::polymorphic_allocator<std::byte> exact(std::pmr::new_delete_resource());
    socket.async_wait(tcp::socket::wait_read, asio::bind_allocator(exact, std::move(wake)));
    return;
  }
  // The timer lives in the handler, and only for a wait that has a deadline.
  auto timer = std::make_unique<asio::steady_timer>(socket.get_executor(), *deadline);
  asio::steady_timer& expiry = *timer;
  asio::experimental::make_parallel_group(socket.async_wait(tcp::socket::wait_read, asio::deferred),
                                          expiry.async_wait(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(),
                  [c = std::move(c), timer = std::move(timer), served](std::array<std::size_t, 2> order,
                                                                       boost::system::error_code ec,
                                                                       boost::system::error_code) mutable {
                    woken(std::move(c), order[0] == 0 && !ec, served);
                  });
}

void finish(ClientPtr c) {
  if (draining()) {
    const auto ex = c->conn.socket.get_executor();
    return base::spawnTask(ex, closeGentlyOwning(std::move(c)));
  }
  boost::system::error_code ec;
  c->conn.socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace httpserver
