#include "guard/logins.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <memory>

#include "account/checks.hpp"
#include "base/quote.hpp"
#include "base/token.hpp"
#include "guard/login_gate.hpp"
#include "usage/node_counters.hpp"

namespace guard {
namespace {

namespace asio = boost::asio;

// About 8 MiB at most; a client cycling through more addresses pushes out the least recent.
constexpr std::size_t kTableEntries = 65536;

std::unique_ptr<Throttle>& installed() {
  static std::unique_ptr<Throttle> throttle;
  return throttle;
}

asio::awaitable<bool> sleepUntil(Clock::time_point at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  const auto [ec] = co_await timer.async_wait(base::useTuple);
  co_return !ec;
}

// Made on the first login, after startThrottle has run and before any worker reads it.
const GateEnv& liveGate() {
  static const GateEnv env{installed().get(), [] { return Clock::now(); }, sleepUntil};
  return env;
}

// A proxy login judged and counted: accepted (and whether the cache alone knew it), or refused by the
// service, for another reason (the connection limit, no answer), or by the throttle before anyone was
// asked.
asio::awaitable<Verdict> countedLogin(ClientKey client, CachedAnswer cached, Decide decide) {
  bool cacheSaid = false;
  std::optional<account::CheckOutcome> decided;
  const Verdict verdict = co_await judgeLogin(
      liveGate(), client,
      [&] {
        const auto known = cached();
        cacheSaid = cacheSaid || known.has_value();
        return known;
      },
      [&]() -> asio::awaitable<account::CheckOutcome> {
        decided = co_await decide();
        co_return *decided;
      });
  usage::NodeCounters& c = usage::counters();
  if (verdict == Verdict::accept) {
    c.loginsAccepted.fetch_add(1, std::memory_order_relaxed);
    if (!decided) c.cacheHits.fetch_add(1, std::memory_order_relaxed);
  } else if (decided && decided->serviceRefused) {
    usage::countRefusal(usage::Refusal::service);
  } else if (decided || cacheSaid) {
    usage::countRefusal(usage::Refusal::other);
  } else {
    usage::countRefusal(usage::Refusal::throttle);
  }
  co_return verdict;
}

}  // namespace

std::string startThrottle() {
  const char* text = std::getenv(kThrottleVariable);
  const ThrottleParse parsed = parseThrottle(text ? text : "");
  if (!parsed.error.empty())
    return "invalid value " + base::quote(text) + " for " + kThrottleVariable + ": " + parsed.error;
  if (parsed.settings) installed() = std::make_unique<Throttle>(*parsed.settings, kTableEntries);
  return {};
}

asio::awaitable<Verdict> socksLogin(asio::ip::address client, std::string user, std::string password,
                                    std::string nodeip) {
  co_return co_await countedLogin(
      clientKey(client), [&] { return account::cachedUserCheck(user, password, nodeip); },
      [&] { return account::userCheck(user, password, nodeip); });
}

asio::awaitable<Verdict> httpLogin(asio::ip::address client, std::string user, std::string password,
                                   std::string nodeip) {
  co_return co_await countedLogin(
      clientKey(client), [&] { return account::cachedHttpUserChek(user, password, nodeip); },
      [&] { return account::httpUserChek(user, password, nodeip); });
}

asio::awaitable<Verdict> consoleLogin(asio::ip::address client, bool passwordMatches) {
  co_return co_await judgeLogin(
      liveGate(), clientKey(client), [] { return std::optional<bool>(); },
      [passwordMatches]() -> asio::awaitable<account::CheckOutcome> {
        co_return account::CheckOutcome{passwordMatches, !passwordMatches};
      });
}

}  // namespace guard
