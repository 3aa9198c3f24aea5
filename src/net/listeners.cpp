/*
 * Keeps one registry, guarded by a mutex, of descriptors offered by a predecessor and of acceptors
 * now in use by accept loops. Offered descriptors leave it through takeInherited or closeUntaken,
 * so closeUntaken belongs after the listeners have started. AcceptingSocket objects add and remove
 * the entries that acceptingSockets lists and stopAccepting closes. ListenerStart objects are
 * counted separately, in two atomics outside the mutex.
 */
#include "net/listeners.hpp"

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>

#include "net/address.hpp"

namespace net {

namespace {

struct Accepting {
  boost::asio::any_io_executor executor;
  boost::asio::ip::tcp::acceptor* acceptor;  // alive while its entry is
  std::string address;
};

struct Registry {
  std::mutex mu;
  // Keyed by address text; takeInherited looks up endpointText of its endpoint, so offered sockets
  // must be spelled the same way.
  std::map<std::string, int> inherited;
  std::map<std::uint64_t, Accepting> accepting;
  // Ids are not reused, so a late close from stopAccepting cannot hit a newer loop's entry.
  std::uint64_t nextId = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<int> begun{0}, unsettled{0};

constexpr auto kCloseWait = std::chrono::seconds(5);

}  // namespace

void offerInherited(std::vector<ListenerSocket> sockets) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (auto& s : sockets) {
    const auto [it, fresh] = r.inherited.try_emplace(s.address, s.fd);
    if (!fresh) ::close(s.fd);  // two for one address: one is enough
  }
}

int takeInherited(const boost::asio::ip::tcp::endpoint& ep) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  const auto it = r.inherited.find(endpointText(ep));
  if (it == r.inherited.end()) return -1;
  // Erasing the entry passes ownership to the caller, and closeUntaken no longer sees the
  // descriptor.
  const int fd = it->second;
  r.inherited.erase(it);
  return fd;
}

void closeUntaken() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (const auto& [address, fd] : r.inherited) ::close(fd);
  r.inherited.clear();
}

std::vector<ListenerSocket> acceptingSockets() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<ListenerSocket> all;
  for (const auto& [id, a] : r.accepting) all.push_back({a.address, a.acceptor->native_handle()});
  return all;
}

void stopAccepting() {
  struct Pending {
    std::mutex mu;
    std::condition_variable done;
    std::size_t left = 0;
  };
  // Shared with the posted handlers, since they may still run after the wait below has given up
  // and this function has returned.
  const auto pending = std::make_shared<Pending>();
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    // Set before the first post, so no handler counts down from an unset value.
    pending->left = r.accepting.size();
    for (const auto& [id, a] : r.accepting) {
      // Looked up again on its executor: the loop may have ended in between.
      boost::asio::post(a.executor, [id = id, pending] {
        auto& r = registry();
        {
          std::lock_guard lock(r.mu);
          // Holding the registry lock keeps the acceptor alive, as ~AcceptingSocket needs the same
          // lock to remove its entry. The close makes the loop's pending accept fail, which
          // refuseWhenExhausted reports as fatal.
          if (const auto it = r.accepting.find(id); it != r.accepting.end()) {
            boost::system::error_code ec;
            it->second.acceptor->close(ec);
          }
        }
        std::lock_guard lock(pending->mu);
        if (--pending->left == 0) pending->done.notify_all();
      });
    }
  }
  std::unique_lock lock(pending->mu);
  // With no loops running, the count is already zero and this returns at once. Called on the only
  // thread that runs one of the executors, it would block that close and use up the whole wait.
  pending->done.wait_for(lock, kCloseWait, [&] { return pending->left == 0; });
}

ListenerStart::ListenerStart() {
  // Raised before begun, so a reader that sees a start in begunStarts and then calls
  // unsettledStarts cannot miss it while it is unsettled.
  unsettled.fetch_add(1);
  begun.fetch_add(1);
}

ListenerStart::~ListenerStart() { settle(); }

void ListenerStart::settle() {
  // acceptLoop settles early and the destructor settles again; the flag lets each start be
  // subtracted only once.
  if (settled_) return;
  settled_ = true;
  unsettled.fetch_sub(1);
}

int begunStarts() { return begun.load(); }

int unsettledStarts() { return unsettled.load(); }

AcceptingSocket::AcceptingSocket(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  const auto local = acceptor.local_endpoint(ec);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  id_ = r.nextId++;
  r.accepting.emplace(id_, Accepting{acceptor.get_executor(), &acceptor, endpointText(local)});
}

AcceptingSocket::~AcceptingSocket() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.accepting.erase(id_);
}

}  // namespace net
