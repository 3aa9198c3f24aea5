#include "server.hpp"

#include <memory>

#include "base/handshake_limit.hpp"
#include "httpserver/whole_requests.hpp"
#include "net/listen.hpp"
#include "usage/report.hpp"

namespace authsvc {

namespace {

// An idle keep-alive connection is dropped after this, so forgotten clients do not pile up.
constexpr std::chrono::seconds idleLimit{60};
constexpr std::uint64_t bodyLimit = 64 * 1024;
// Live connections at most; more are closed as soon as they are accepted. A node keeps at most 64
// queries in flight, each on a connection of its own that ends with the answer, and a query is
// answered within milliseconds, so a fleet in normal running holds a few dozen. The cap only bites
// when the store stalls, where more waiting connections would answer nothing sooner; and it bounds what
// peers can make us hold: each connection holds at most a head's and a body's 64 KiB.
constexpr std::size_t connectionCap = 1024;
// Usage reports read at once; more get 503 and are sent again later. Each holds up to a 16 MiB body and
// what its JSON parses into (some 70 MB at the largest), and a large one keeps a store thread busy for
// seconds, so this bounds both the memory reports take and the store threads they keep from logins,
// while a fleet's nodes, each sending a report of a few kilobytes a minute, rarely have two in flight.
constexpr std::size_t reportCap = 2;

// One of the live connections; the count lives as long as the last of them.
class Slot {
 public:
  explicit Slot(std::shared_ptr<std::size_t> live) : live_(std::move(live)) { ++*live_; }
  Slot(Slot&& other) noexcept = default;
  ~Slot() {
    if (live_) --*live_;
  }

 private:
  std::shared_ptr<std::size_t> live_;
};

// A POST to the usage path may bring a report's 16 MiB; everything else gets the small body limit.
std::shared_ptr<const httpserver::Handler> routes(Service& service) {
  const httpserver::Respond respond = [&service](httpserver::Request& req, httpserver::Connection& c)
      -> boost::asio::awaitable<std::optional<Response>> { co_return co_await service.handle(req, c.remote); };
  auto small = httpserver::wholeRequests(respond, bodyLimit);
  auto reports = httpserver::wholeRequests(respond, kMaxReportBody);
  auto reading = std::make_shared<std::size_t>(0);
  return std::make_shared<const httpserver::Handler>(
      [small = std::move(small), reports = std::move(reports), reading, path = service.usagePath()](
          httpserver::Connection& c, httpserver::HeadParser& head) -> boost::asio::awaitable<httpserver::After> {
        const std::string_view target = head.get().target();
        if (head.get().method() != boost::beast::http::verb::post || target.substr(0, target.find('?')) != path)
          co_return co_await small(c, head);
        if (*reading >= reportCap) {
          co_await httpserver::refuse(c, boost::beast::http::status::service_unavailable);
          co_return httpserver::After::close;
        }
        [[maybe_unused]] const Slot slot(reading);
        co_return co_await reports(c, head);
      });
}

}  // namespace

boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, Service& service) {
  const auto executor = acceptor.get_executor();
  auto handler = routes(service);
  // The node's time for a head, and as much again for the body behind it.
  httpserver::Limits limits;
  limits.idle = idleLimit;
  limits.head = limits.body = base::handshakeLimit();
  // Connections live on the acceptor's one thread, so a plain count serves.
  auto live = std::make_shared<std::size_t>(0);
  co_await net::acceptLoop(
      acceptor, [executor] { return executor; },
      [&](boost::asio::ip::tcp::socket socket) {
        if (*live >= connectionCap) {
          boost::system::error_code ignored;
          socket.close(ignored);
          return;
        }
        httpserver::serve(std::move(socket), handler, limits, std::make_shared<Slot>(live));  // counted until it ends
      });
}

}  // namespace authsvc
