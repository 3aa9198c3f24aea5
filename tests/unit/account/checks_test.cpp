/*
 * Runs the SOCKS and HTTP login checks against a fake service, a clock set by hand and a real
 * cache, to fix when a login is answered from the cache, when the service is asked and what is
 * left behind. A test scripts the answers, starts a check as a coroutine on the fixture's
 * io_context, then compares the result, the number of asks, the cache entry and the recorded
 * installs. The script must be filled before a check asks, since the fake service reads its front.
 * The closing test uses the cache alone.
 */
#include "account/login_rules.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>

namespace {

namespace asio = boost::asio;
using account::AuthAnswer;
using account::userInfo;

// A fixed start time makes expiry exact: an entry made now ends at t0 + 600.
constexpr std::int64_t t0 = 1'700'000'000;

// Compares field by field; a field added to userInfo must be added here too, or a change in it
// would go unnoticed.
bool sameEntry(const userInfo& a, const userInfo& b) {
  return a.password == b.password && a.nodeip == b.nodeip && a.maxOnline == b.maxOnline &&
         a.currOnline == b.currOnline && a.expire == b.expire && a.upLimit == b.upLimit &&
         a.downLimit == b.downLimit;
}

// A scripted authorization service and clock around a private cache. Each ask takes the next scripted
// answer (the last one repeats); nullopt is the service saying no, or with `silent` a service whose
// answer cannot be read. With `gated`, asks wait until the test opens their gate.
class Checks : public ::testing::Test {
 protected:
  // Declared before gates, so it is destroyed after them: a timer needs its io_context until it is
  // gone.
  asio::io_context io;
  account::userManager cache;
  std::int64_t clock = t0;
  std::deque<std::optional<AuthAnswer>> script;
  int asks = 0;
  // Each install call in order, with its user and answer. It shows whether an answer was passed on
  // even when the login was refused.
  std::vector<std::pair<std::string, AuthAnswer>> installs;
  bool gated = false;
  bool silent = false;
  // One timer per gated ask, in the order of asking; cancelling a timer opens that gate.
  std::vector<std::shared_ptr<asio::steady_timer>> gates;
  std::optional<account::CheckOutcome> last;  // of the check that finished last

  // The callbacks capture this and read the members when called, so a test can change the clock,
  // the script or the flags between checks.
  account::CheckEnv env{
      cache,
      [this] { return clock; },
      [this](std::string, std::string, std::string) -> asio::awaitable<account::ServiceReply> {
        // Counted and given its answer before any waiting, so gated asks are matched to the script
        // by the order they start in, not the order their gates open.
        ++asks;
        auto answer = script.front();
        if (script.size() > 1) script.pop_front();
        if (gated) {
          // With the latest possible expiry the timer does not fire by itself; only cancel() ends
          // the wait.
          auto gate = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
          gates.push_back(gate);
          // as_tuple hands back the cancellation error as a value; without it, opening a gate
          // would throw inside the coroutine.
          co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // The refused flag is set only when there is no answer and the service is not silent, so a
        // silent service yields neither grant nor refusal.
        co_return account::ServiceReply{answer, !answer && !silent};
      },
      [this](const std::string& user, const AuthAnswer& a) { installs.emplace_back(user, a); },
  };

  void answers(std::initializer_list<std::optional<AuthAnswer>> list) { script.assign(list); }

  // Starts a check; its result lands in *out once the io_context has run far enough.
  void start(bool socks, std::string user, std::string password, std::string nodeip, std::optional<bool>* out) {
    // This only creates the coroutine; it begins once spawned and the io_context runs. Until it
    // finishes, *out must stay alive.
    auto check = socks ? account::userCheckWith(env, std::move(user), std::move(password), std::move(nodeip))
                       : account::httpUserChekWith(env, std::move(user), std::move(password), std::move(nodeip));
    asio::co_spawn(io, std::move(check), [this, out](std::exception_ptr e, account::CheckOutcome outcome) {
      // An exception from the check is thrown on out of io.run() or io.poll(), so the test fails
      // instead of missing a result.
      if (e) std::rethrow_exception(e);
      *out = outcome.ok;
      last = outcome;
    });
  }

  // Runs one check to its end. Not for gated asks: a closed gate is pending work, and io.run()
  // would not return.
  bool run(bool socks, std::string user, std::string password, std::string nodeip) {
    std::optional<bool> out;
    start(socks, std::move(user), std::move(password), std::move(nodeip), &out);
    // A run that used up its work leaves the io_context stopped, and without restart() the next
    // run would return at once.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    return out.value_or(false);
  }
  bool socks(const std::string& password = "pw", const std::string& nodeip = "127.0.0.1") {
    return run(true, "alice", password, nodeip);
  }
  bool http(const std::string& password = "pw", const std::string& nodeip = "127.0.0.1") {
    return run(false, "alice", password, nodeip);
  }
};

// The live count is compared with maxconn in two places. Above it (1 > 0) SOCKS refuses from the
// cache; at it (0 and 0) the service is asked, and the login then passes only if the count is
// below the answer's maxconn. The first login has no entry to compare with, so it gets in even at
// 0.
TEST_F(Checks, MaxconnZeroAdmitsTheFirstLoginThenFollowsTheLiveCount) {
  answers({AuthAnswer{0, 10, 20}});
  EXPECT_TRUE(socks());
  EXPECT_EQ(asks, 1);
  const auto entry = cache.get("alice");
  ASSERT_TRUE(entry);
  // The login itself leaves the live count at 0; only currOnlineAdd, called here in place of a
  // relay, moves it.
  EXPECT_TRUE(sameEntry(*entry, userInfo{"pw", "127.0.0.1", 0, 0, t0 + 600, 10, 20}));

  ASSERT_TRUE(cache.currOnlineAdd("alice", +1));
  EXPECT_FALSE(socks());
  // The limit is judged before the password, so a different password changes nothing here.
  EXPECT_FALSE(socks("another password"));
  EXPECT_EQ(asks, 1) << "over the limit is refused without asking";
  EXPECT_TRUE(http());
  EXPECT_EQ(asks, 1) << "HTTP ignores the live count and answers from the cache";

  ASSERT_TRUE(cache.currOnlineAdd("alice", -1));
  EXPECT_FALSE(socks());
  EXPECT_EQ(asks, 2) << "at the limit the service is asked, and 0 is not below 0";
  EXPECT_TRUE(http());
  EXPECT_EQ(asks, 2);
  EXPECT_EQ(installs.size(), 2u) << "every successful answer installs, also for a refused login";
}

// With 3 live relays the first answer fails (3 < 3) and the second passes (3 < 4). The entry keeps
// its own maxconn of 3, so the next login would ask again.
TEST_F(Checks, FullAccountAsksAndHoldsTheAnswerToTheCurrentMaxconn) {
  const userInfo full{"pw", "127.0.0.1", 3, 3, t0 + 300, 5, 6};
  cache.set("alice", full);
  answers({AuthAnswer{3, 1, 1}, AuthAnswer{4, 1, 1}});
  EXPECT_FALSE(socks());
  EXPECT_EQ(asks, 1);
  EXPECT_TRUE(socks());
  EXPECT_EQ(asks, 2);
  EXPECT_TRUE(sameEntry(*cache.get("alice"), full)) << "an existing entry is never refreshed";
  EXPECT_EQ(installs.size(), 2u);
}

// An entry answers while the clock is below its expiry: 599 seconds after t0 it still does, at 600
// it does not. Password and node address must both match, and a mismatch leads to a question, not
// a refusal.
TEST_F(Checks, CacheAnswersOnlyTheLoginThatMadeTheEntryWithinItsTime) {
  struct Case {
    const char* name;
    std::string password, nodeip;
    std::int64_t after;
    bool fromCache;
  } const cases[] = {
      {"same login", "pw", "127.0.0.1", 0, true},
      {"last second", "pw", "127.0.0.1", 599, true},
      {"expired", "pw", "127.0.0.1", 600, false},
      {"other password", "other", "127.0.0.1", 0, false},
      {"second node address", "pw", "127.0.0.2", 0, false},
  };
  for (const bool viaSocks : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(viaSocks ? "socks: " : "http: ") + c.name);
      // One live relay of five keeps the limit out of play, and speeds unlike those in the answer
      // would reveal a replaced entry, even for the expired case.
      const userInfo made{"pw", "127.0.0.1", 5, 1, t0 + 600, 8, 9};
      cache.set("alice", made);
      answers({AuthAnswer{5, 1, 2}});
      clock = t0 + c.after;
      const int before = asks;
      EXPECT_TRUE(run(viaSocks, "alice", c.password, c.nodeip));
      EXPECT_EQ(asks - before, c.fromCache ? 0 : 1);
      EXPECT_TRUE(sameEntry(*cache.get("alice"), made)) << "the cached login stays as made";
    }
  }
}

// A refusal is not remembered: each of the four checks asks again. It neither creates an entry nor
// touches the one another password made, and it installs nothing.
TEST_F(Checks, RefusedAnswerChangesNothing) {
  answers({std::nullopt});
  EXPECT_FALSE(socks());
  EXPECT_FALSE(http());
  EXPECT_FALSE(cache.get("alice"));

  const userInfo made{"pw", "127.0.0.1", 5, 2, t0 + 600, 8, 9};
  cache.set("alice", made);
  EXPECT_FALSE(socks("other"));
  EXPECT_FALSE(http("other"));
  EXPECT_EQ(asks, 4);
  EXPECT_TRUE(sameEntry(*cache.get("alice"), made));
  EXPECT_TRUE(installs.empty());
}

// The limit is 255 bytes for each field, the most a one-byte length can state, and 255 itself
// still passes. An empty user id is not refused here; the service decides.
TEST_F(Checks, CredentialsOver255BytesAreRefusedWithoutAsking) {
  struct Case {
    const char* name;
    std::size_t userBytes, passwordBytes;
    bool asked;
  } const cases[] = {
      {"both 255", 255, 255, true},
      {"user id 256", 256, 1, false},
      {"password 256", 1, 256, false},
      {"user id of 45 KB", 45000, 1, false},
      {"empty user id", 0, 255, true},
  };
  answers({AuthAnswer{5, 1, 2}});
  for (const bool viaSocks : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(viaSocks ? "socks: " : "http: ") + c.name);
      // Each check its own login, so none is answered from an entry of the other.
      const std::string user(c.userBytes, viaSocks ? 's' : 'h'), password(c.passwordBytes, viaSocks ? 'p' : 'q');
      const int before = asks;
      // For the empty user id both rounds share one entry, and the different password letter is
      // what makes the second round ask.
      EXPECT_EQ(run(viaSocks, user, password, "127.0.0.1"), c.asked);
      EXPECT_EQ(asks - before, c.asked ? 1 : 0);
      EXPECT_EQ(cache.get(user).has_value(), c.asked);
    }
  }
}

// Both logins find no entry and ask, so the cache can be filled while the second one waits. Its
// answer must then be judged against that entry: 1 live relay is not below maxconn 1.
TEST_F(Checks, ConcurrentFirstLoginsNeverReplaceTheEntry) {
  gated = true;
  answers({AuthAnswer{1, 10, 10}, AuthAnswer{1, 20, 20}});
  std::optional<bool> first, second;
  start(true, "alice", "first", "127.0.0.1", &first);
  start(true, "alice", "second", "127.0.0.1", &second);
  // poll() runs what is ready and returns with both checks parked at their gates, where run()
  // would block. The open waits also keep the context from stopping, so no restart is needed.
  io.poll();
  ASSERT_EQ(gates.size(), 2u) << "both logins ask the service";

  gates[0]->cancel();
  io.poll();
  EXPECT_EQ(first, true);
  ASSERT_TRUE(cache.currOnlineAdd("alice", +1));  // its relay starts meanwhile

  gates[1]->cancel();
  io.poll();
  EXPECT_EQ(second, false) << "the later answer meets the entry with 1 live relay, maxconn 1";
  // The entry keeps the first login's password and speeds, although the second answer was
  // installed later.
  EXPECT_TRUE(sameEntry(*cache.get("alice"), userInfo{"first", "127.0.0.1", 1, 1, t0 + 600, 10, 10}));
  EXPECT_EQ(installs.size(), 2u);
  EXPECT_EQ(installs.back().second.speedUp, 20) << "the limiters follow the latest answer";
}

// Only the service's own no on an uncached login counts as a refused password: not a service that
// cannot be read, not the connection limit, whether the cache or the answer's maxconn applies it.
TEST_F(Checks, OnlyTheServicesOwnNoIsARefusedPassword) {
  // Both limit cases must leave serviceRefused false by different routes: 2 live over a cached 1
  // refuses without asking, while the other password makes the service answer with maxconn 1,
  // which 1 live relay already fills.
  struct Case {
    const char* name;
    std::optional<userInfo> entry;
    std::optional<AuthAnswer> answer;
    bool silent;
    bool socks, ok, serviceRefused;
  } const cases[] = {
      {"service says no", std::nullopt, std::nullopt, false, true, false, true},
      {"service says no, http", std::nullopt, std::nullopt, false, false, false, true},
      {"service unreadable", std::nullopt, std::nullopt, true, true, false, false},
      {"service unreadable, http", std::nullopt, std::nullopt, true, false, false, false},
      {"granted", std::nullopt, AuthAnswer{1, 1, 1}, false, true, true, false},
      {"cached limit reached", userInfo{"pw", "127.0.0.1", 1, 2, t0 + 600, 1, 1}, std::nullopt, false, true, false,
       false},
      {"answer's limit reached", userInfo{"other", "127.0.0.1", 5, 1, t0 + 600, 1, 1}, AuthAnswer{1, 1, 1}, false,
       true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.entry) cache.set(c.name, *c.entry);  // each case an account of its own
    answers({c.answer});
    silent = c.silent;
    EXPECT_EQ(run(c.socks, c.name, "pw", "127.0.0.1"), c.ok);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->serviceRefused, c.serviceRefused);
  }
}

// The cache's own answer is what the check answers without asking, and nullopt exactly when it asks.
TEST_F(Checks, CachedAnswerIsTheCheckWithoutTheQuery) {
  // Over the limit, SOCKS has a cached no even for a wrong password, while HTTP ignores the count
  // and has to ask about that password. At the limit, 2 of 2, SOCKS asks and HTTP answers from the
  // entry.
  struct Case {
    const char* name;
    userInfo entry;
    std::string password;
  } const cases[] = {
      {"cached login", {"pw", "127.0.0.1", 5, 1, t0 + 600, 1, 1}, "pw"},
      {"other password", {"pw", "127.0.0.1", 5, 1, t0 + 600, 1, 1}, "guess"},
      {"expired", {"pw", "127.0.0.1", 5, 1, t0, 1, 1}, "pw"},
      {"over the limit", {"pw", "127.0.0.1", 1, 2, t0 + 600, 1, 1}, "guess"},
      {"at the limit", {"pw", "127.0.0.1", 2, 2, t0 + 600, 1, 1}, "pw"},
  };
  // A maxconn of 9 is above every live count in the table, so a check that asks is let in.
  answers({AuthAnswer{9, 1, 1}});
  for (const bool viaSocks : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(viaSocks ? "socks: " : "http: ") + c.name);
      cache.set("alice", c.entry);
      const auto cached = viaSocks ? account::cachedUserCheck(env, "alice", c.password, "127.0.0.1")
                                   : account::cachedHttpUserChek(env, "alice", c.password, "127.0.0.1");
      const int before = asks;
      const bool ok = run(viaSocks, "alice", c.password, "127.0.0.1");
      EXPECT_EQ(asks - before, cached ? 0 : 1);
      if (cached) EXPECT_EQ(*cached, ok);
    }
  }
}

// currOnlineAdd fails for an unknown user and creates nothing. setIfAbsent returns an empty result
// when it stores the entry, and the entry already there when it does not, so b keeps its maxOnline
// of 3 to the end.
TEST(UserManager, CurrOnlineAddNeedsAnEntryAndForEachSeesAll) {
  account::userManager cache;
  EXPECT_FALSE(cache.currOnlineAdd("ghost", 1));
  EXPECT_FALSE(cache.get("ghost"));

  cache.set("a", userInfo{"p", "n", 2, 0, 1, 1, 1});
  EXPECT_FALSE(cache.setIfAbsent("b", userInfo{"q", "n", 3, 0, 1, 1, 1}));
  const auto kept = cache.setIfAbsent("b", userInfo{"other", "m", 9, 9, 9, 9, 9});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->password, "q");
  EXPECT_TRUE(cache.currOnlineAdd("b", -2));
  EXPECT_EQ(cache.get("b")->currOnline, -2) << "no bound in either direction";

  std::map<std::string, std::int64_t> seen;
  cache.forEach([&](const std::string& user, const userInfo& info) { seen[user] = info.maxOnline; });
  EXPECT_EQ(seen, (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 3}}));
}

}  // namespace
