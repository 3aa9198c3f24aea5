#include "guard/login_gate.hpp"

namespace guard {
namespace {

Verdict verdictOf(bool ok) { return ok ? Verdict::accept : Verdict::refuse; }

}  // namespace

boost::asio::awaitable<Verdict> judgeLogin(const GateEnv& env, ClientKey client, CachedAnswer cached, Decide decide) {
  if (!env.throttle) co_return verdictOf((co_await decide()).ok);
  if (const auto known = cached()) co_return verdictOf(*known);
  const Admission admission = env.throttle->admit(client, env.now());
  switch (admission.kind) {
    case Admission::Kind::ask: {
      const account::CheckOutcome outcome = co_await decide();
      env.throttle->settle(client, outcome.serviceRefused, env.now());
      co_return verdictOf(outcome.ok);
    }
    case Admission::Kind::hold:
      if (!co_await env.waitUntil(admission.until)) co_return Verdict::unanswered;
      // A login that a parallel attempt put in the cache meanwhile passes (a browser's first connections
      // all carry the same new login); any other is refused without asking.
      if (const auto known = cached()) co_return verdictOf(*known);
      co_return Verdict::refuse;
    case Admission::Kind::unanswered:
      break;
  }
  co_return Verdict::unanswered;
}

}  // namespace guard
