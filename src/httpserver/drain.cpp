/*
 * Ends idle connections when a drain starts, and closes sockets gently. Each IdleWait keeps its
 * socket in a registry under one mutex for as long as it exists; drainConnections sets the flag,
 * then posts a cancel to the executor of each registered socket.
 */
#include "httpserver/drain.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "base/token.hpp"
#include "httpserver/deadline.hpp"

namespace httpserver {

namespace {

constexpr auto kLinger = std::chrono::seconds(3);
constexpr std::size_t kLingerBytes = 1 << 20;

struct Waiting {
  boost::asio::any_io_executor executor;
  boost::asio::ip::tcp::socket* socket;  // alive while its entry is
};

struct Registry {
  std::mutex mu;
  std::map<std::uint64_t, Waiting> waiting;
  // Ids are not reused, so a cancel posted for a wait that has ended cannot hit a later one.
  std::uint64_t nextId = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<bool> drainingNow{false};

}  // namespace

bool draining() { return drainingNow.load(std::memory_order_relaxed); }

void drainConnections() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Set under the lock: a wait registered earlier is in the map below, and one registered later
  // sees the flag if it checks draining() after registering.
  drainingNow = true;
  for (const auto& [id, w] : r.waiting) {
    boost::asio::post(w.executor, [id = id] {
      auto& r = registry();
      std::lock_guard lock(r.mu);
      // The wait may have ended since the post, so the socket is looked up again; the lock keeps
      // its entry in place during the cancel.
      if (const auto it = r.waiting.find(id); it != r.waiting.end()) {
        boost::system::error_code ec;
        it->second.socket->cancel(ec);
      }
    });
  }
}

IdleWait::IdleWait(boost::asio::ip::tcp::socket& socket) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  id_ = r.nextId++;
  r.waiting.emplace(id_, Waiting{socket.get_executor(), &socket});
}

IdleWait::~IdleWait() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.waiting.erase(id_);
}

boost::asio::awaitable<void> closeGently(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  std::array<char, 4096> sink;
  std::size_t dropped = 0;
  auto readToEnd = [&]() -> boost::asio::awaitable<void> {
    while (dropped < kLingerBytes) {
      auto [rec, n] = co_await socket.async_read_some(boost::asio::buffer(sink), base::useTuple);
      if (rec) co_return;
      dropped += n;
    }
  };
  co_await byDeadline(socket.get_executor(), Clock::now() + kLinger, readToEnd());
  // Comes after the reading, since closing with unread input can make TCP send a reset.
  socket.close(ec);
}

}  // namespace httpserver
