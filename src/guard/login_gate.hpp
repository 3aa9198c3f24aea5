#pragma once
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>

#include "account/login_rules.hpp"
#include "guard/client_key.hpp"
#include "guard/throttle.hpp"
#include "guard/verdict.hpp"

namespace guard {

// What judging a login needs from outside; the live one sleeps on a timer, tests use a clock of their own.
struct GateEnv {
  Throttle* throttle;  // nullptr: throttling is off and every attempt is decided at once
  std::function<Clock::time_point()> now;
  // Waits until the given time; false when the wait was cut short (its connection is going away).
  std::function<boost::asio::awaitable<bool>(Clock::time_point)> waitUntil;
};

// The cache's own answer to a login, if it has one.
using CachedAnswer = std::function<std::optional<bool>()>;
// The whole check, asking the service when the cache cannot answer.
using Decide = std::function<boost::asio::awaitable<account::CheckOutcome>()>;

// A login from client: the cache first, so a login it knows is never held up; then the throttle, which
// lets the attempt be decided, holds it for a refusal that asks nobody, or leaves it unanswered.
boost::asio::awaitable<Verdict> judgeLogin(const GateEnv& env, ClientKey client, CachedAnswer cached, Decide decide);

}  // namespace guard
