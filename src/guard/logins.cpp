#include "guard/logins.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <memory>

#include "account/checks.hpp"
#include "base/quote.hpp"
#include "base/token.hpp"
#include "guard/login_gate.hpp"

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
  co_return co_await judgeLogin(
      liveGate(), clientKey(client), [&] { return account::cachedUserCheck(user, password, nodeip); },
      [&] { return account::userCheck(user, password, nodeip); });
}

asio::awaitable<Verdict> httpLogin(asio::ip::address client, std::string user, std::string password,
                                   std::string nodeip) {
  co_return co_await judgeLogin(
      liveGate(), clientKey(client), [&] { return account::cachedHttpUserChek(user, password, nodeip); },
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
