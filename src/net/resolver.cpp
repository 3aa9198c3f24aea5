#include "net/resolver.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace net {

namespace asio = boost::asio;

namespace {

std::string reasonOf(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_EBADNAME:
      return "no such host";
    case ARES_ETIMEOUT:
      return "i/o timeout";
    case ARES_ECONNREFUSED:
      return "connection refused";
    default: {
      std::string text = ares_strerror(status);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

std::vector<asio::ip::address> addressesOf(const ares_addrinfo* info) {
  std::vector<asio::ip::address> out;
  for (const ares_addrinfo_node* n = info ? info->nodes : nullptr; n; n = n->ai_next) {
    if (n->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
      out.emplace_back(asio::ip::address_v4(ntohl(sa->sin_addr.s_addr)));
    } else if (n->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::copy(std::begin(sa->sin6_addr.s6_addr), std::end(sa->sin6_addr.s6_addr), bytes.begin());
      out.emplace_back(asio::ip::address_v6(bytes, sa->sin6_scope_id));
    }
  }
  return out;
}

struct QueryLimits {
  int timeoutMs = 5000;
  int attempts = 2;
};

// The time-out and attempts of resolv.conf's "options" line (this c-ares reads only its other options),
// with the system resolver's defaults.
QueryLimits queryLimits() {
  QueryLimits limits;
  std::ifstream conf("/etc/resolv.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "options") continue;
    while (words >> word) {
      if (word.rfind("timeout:", 0) == 0) limits.timeoutMs = std::clamp(std::atoi(word.c_str() + 8), 1, 30) * 1000;
      if (word.rfind("attempts:", 0) == 0) limits.attempts = std::clamp(std::atoi(word.c_str() + 9), 1, 5);
    }
  }
  return limits;
}

// One c-ares channel per io_context, driven by that io_context: the channel's sockets are watched by the
// reactor and its time-outs by a timer, so a query that never gets an answer only ever waits by itself.
class AresService : public asio::execution_context::service {
 public:
  using Handler = asio::any_completion_handler<void(Lookup)>;
  static inline asio::execution_context::id id;

  explicit AresService(asio::io_context& io) : asio::execution_context::service(io), io_(io), timer_(io_) {
    static const int libraryReady = ares_library_init(ARES_LIB_INIT_ALL);
    const QueryLimits limits = queryLimits();
    ares_options options{};
    options.sock_state_cb = &AresService::socketState;
    options.sock_state_cb_data = this;
    options.timeout = limits.timeoutMs;
    options.tries = limits.attempts;
    const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    if (libraryReady != ARES_SUCCESS || ares_init_options(&channel_, &options, mask) != ARES_SUCCESS)
      channel_ = nullptr;
  }

  void lookup(const std::string& name, asio::cancellation_slot slot, Handler handler) {
    if (!channel_) {
      asio::post(io_, [h = std::move(handler), name]() mutable {
        std::move(h)(Lookup{{}, "lookup " + name + ": resolver unavailable"});
      });
      return;
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    auto* query = new Query{this, name, std::move(handler), slot};
    // A cancelled lookup completes at once; the channel's answer, when it comes, goes nowhere.
    if (slot.is_connected()) {
      slot.assign([query](asio::cancellation_type) {
        Query* q = query;  // clearing the slot destroys this handler and its captures
        q->slot.clear();
        q->slot = {};  // its signal may be gone by the time the channel answers
        asio::post(q->service->io_, [h = std::move(q->handler), name = q->name]() mutable {
          std::move(h)(Lookup{{}, "lookup " + name + ": operation canceled"});
        });
      });
    }
    ++pending_;
    ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &AresService::done, query);
    for (auto& [fd, w] : watches_) arm(w);  // waits dropped while idle come back
    rearmTimer();
  }

 private:
  struct Query {
    AresService* service;
    std::string name;
    Handler handler;  // empty once cancelled
    asio::cancellation_slot slot;
  };

  // A descriptor the channel wants watched; handlers hold it, so it outlives its last wait.
  struct Watch {
    explicit Watch(asio::io_context& io, int fd) : descriptor(io, fd) {}
    asio::posix::stream_descriptor descriptor;
    bool wantRead = false, wantWrite = false;
    bool reading = false, writing = false;
  };

  void shutdown() override {
    shuttingDown_ = true;
    timer_.cancel();
    if (channel_) ares_destroy(channel_);  // fails every query; done() drops their handlers
    channel_ = nullptr;
    for (auto& [fd, w] : watches_) w->descriptor.release();
    watches_.clear();
  }

  static void done(void* arg, int status, int, ares_addrinfo* result) {
    std::unique_ptr<Query> query(static_cast<Query*>(arg));
    --query->service->pending_;
    Lookup lookup;
    if (status == ARES_SUCCESS) lookup.addresses = addressesOf(result);
    if (result) ares_freeaddrinfo(result);
    if (query->slot.is_connected()) query->slot.clear();
    if (query->service->shuttingDown_ || !query->handler) return;
    if (lookup.addresses.empty())
      lookup.error = "lookup " + query->name + ": " + reasonOf(status == ARES_SUCCESS ? ARES_ENODATA : status);
    // Completed through the queue, never from inside the channel's own processing.
    asio::post(query->service->io_, [h = std::move(query->handler), l = std::move(lookup)]() mutable {
      std::move(h)(std::move(l));
    });
  }

  static void socketState(void* data, ares_socket_t fd, int readable, int writable) {
    auto* self = static_cast<AresService*>(data);
    auto it = self->watches_.find(fd);
    if (!readable && !writable) {
      if (it == self->watches_.end()) return;
      // The channel closes the descriptor itself; the reactor must only forget it.
      it->second->descriptor.release();
      self->watches_.erase(it);
      return;
    }
    if (it == self->watches_.end()) it = self->watches_.emplace(fd, std::make_shared<Watch>(self->io_, fd)).first;
    it->second->wantRead = readable;
    it->second->wantWrite = writable;
    self->arm(it->second);
  }

  void arm(const std::shared_ptr<Watch>& w) {
    if (w->wantRead) armFor(w, true);
    if (w->wantWrite) armFor(w, false);
  }

  // A wait for the descriptor to become readable (or writable), unless one is pending; the channel
  // then processes it in that direction alone.
  void armFor(const std::shared_ptr<Watch>& w, bool read) {
    bool& pending = read ? w->reading : w->writing;
    if (pending) return;
    pending = true;
    const auto type = read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
    w->descriptor.async_wait(type, [this, w, read](const boost::system::error_code& ec) {
      (read ? w->reading : w->writing) = false;
      if (ec || !w->descriptor.is_open()) return rearmAfterIdle(w);
      const ares_socket_t fd = w->descriptor.native_handle();
      ares_process_fd(channel_, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
      afterProcessing(w);
    });
  }

  void afterProcessing(const std::shared_ptr<Watch>& w) {
    if (w->descriptor.is_open()) arm(w);
    rearmTimer();
  }

  // A wait cancelled by idle() while a new lookup was already starting must come back.
  void rearmAfterIdle(const std::shared_ptr<Watch>& w) {
    if (pending_ > 0 && !shuttingDown_ && w->descriptor.is_open()) arm(w);
  }

  // With no lookup waiting for an answer, the channel keeps no wait on its io_context, so an io_context
  // whose work is done (the main flow's, when listen2 fails) returns at once.
  void idle() {
    timer_.cancel();
    for (auto& [fd, w] : watches_) {
      boost::system::error_code ignored;
      w->descriptor.cancel(ignored);
    }
  }

  void rearmTimer() {
    if (!channel_) return;
    if (pending_ == 0) return idle();
    timeval tv{};
    if (!ares_timeout(channel_, nullptr, &tv)) return;
    timer_.expires_after(std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec));
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || !channel_) return;
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      rearmTimer();
    });
  }

  asio::io_context& io_;
  ares_channel channel_ = nullptr;
  asio::steady_timer timer_;
  std::unordered_map<int, std::shared_ptr<Watch>> watches_;
  bool shuttingDown_ = false;
  std::size_t pending_ = 0;  // lookups whose answer has not come
};


}  // namespace

asio::awaitable<Lookup> lookupHost(std::string name) {
  boost::system::error_code notLiteral;
  const auto literal = asio::ip::make_address(name, notLiteral);
  if (!notLiteral) co_return Lookup{{literal}, {}};
  // The service drives its channel with the caller's io_context, whose plain executor every coroutine
  // of the node runs on.
  const auto executor = co_await asio::this_coro::executor;
  const auto* own = executor.target<asio::io_context::executor_type>();
  if (!own) co_return Lookup{{}, "lookup " + name + ": the caller's executor has no io_context"};
  auto& service = asio::use_service<AresService>(own->context());
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Lookup)>(
      [&service, &name](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        service.lookup(name, slot, std::move(handler));
      },
      asio::use_awaitable);
}

std::optional<asio::ip::address> pickAddress(std::span<const asio::ip::address> addresses, bool preferV6) {
  for (const auto& ip : addresses) {
    if (ip.is_v6() == preferV6) return ip;
  }
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

}  // namespace net
