// A login's way through the gate: the cache first, then the throttle, which lets it be decided, holds
// it for a refusal that asks nobody, or leaves it unanswered. Waits are recorded, not slept.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "guard/login_gate.hpp"
#include "throttle_clock.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using account::CheckOutcome;
using guard::Clock;
using guard::Verdict;

using throttle_clock::key;
using throttle_clock::t0;
const CheckOutcome serviceNo{false, true}, noAnswer{false, false}, granted{true, false};

struct Gate : ::testing::Test {
  asio::io_context io;
  guard::Throttle throttle{{2, 60s, 1s, 4s}, 16};
  Clock::time_point now = t0;
  std::vector<Clock::time_point> waits;
  bool cutShort = false;
  std::function<void()> duringWait;  // what happens elsewhere while an attempt waits
  guard::GateEnv env{&throttle, [this] { return now; },
                     [this](Clock::time_point at) -> asio::awaitable<bool> {
                       waits.push_back(at);
                       if (duringWait) duringWait();
                       co_return !cutShort;
                     }};

  // The account side of each attempt.
  std::optional<bool> cacheSays;
  CheckOutcome serviceSays = serviceNo;
  int decided = 0;

  Verdict judge(const char* ip = "192.0.2.1") {
    std::optional<Verdict> out;
    asio::co_spawn(
        io,
        guard::judgeLogin(
            env, key(ip), [this] { return cacheSays; },
            [this]() -> asio::awaitable<CheckOutcome> {
              ++decided;
              co_return serviceSays;
            }),
        [&](std::exception_ptr e, Verdict v) {
          if (e) std::rethrow_exception(e);
          out = v;
        });
    io.restart();
    io.run();
    EXPECT_TRUE(out);
    return out.value_or(Verdict::accept);
  }

  void guessTwice() {
    EXPECT_EQ(judge(), Verdict::refuse);
    EXPECT_EQ(judge(), Verdict::refuse);
    ASSERT_EQ(decided, 2);
  }
};

TEST_F(Gate, OffDecidesEveryAttemptAtOnce) {
  env.throttle = nullptr;
  cacheSays = true;  // not even looked at: the check looks itself
  for (int i = 0; i < 20; ++i) EXPECT_EQ(judge(), Verdict::refuse);
  EXPECT_EQ(decided, 20);
  EXPECT_TRUE(waits.empty());
}

TEST_F(Gate, RefusedPasswordsAreDecidedUpToTheLimitThenHeldWithoutAsking) {
  guessTwice();
  EXPECT_EQ(judge(), Verdict::refuse);
  EXPECT_EQ(decided, 2) << "the service was not asked";
  EXPECT_EQ(waits, std::vector<Clock::time_point>{t0 + 1s});

  serviceSays = granted;  // the right password, but not in the cache: refused all the same
  EXPECT_EQ(judge(), Verdict::refuse);
  EXPECT_EQ(decided, 2);

  EXPECT_EQ(judge("192.0.2.2"), Verdict::accept) << "another address is decided";
  EXPECT_EQ(decided, 3);
}

TEST_F(Gate, WhatTheCacheKnowsIsNeverHeldUp) {
  guessTwice();
  for (const bool known : {true, false}) {  // the cached login, or the cached connection limit
    cacheSays = known;
    EXPECT_EQ(judge(), known ? Verdict::accept : Verdict::refuse);
  }
  EXPECT_EQ(decided, 2);
  EXPECT_TRUE(waits.empty());
}

TEST_F(Gate, AServiceThatCannotBeReadRefusesButIsNotCounted) {
  serviceSays = noAnswer;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(judge(), Verdict::refuse);
  EXPECT_EQ(decided, 10);
  EXPECT_TRUE(waits.empty());
}

TEST_F(Gate, AHeldLoginThatReachesTheCacheMeanwhilePasses) {
  guessTwice();
  duringWait = [this] { cacheSays = true; };  // a parallel first login of the same account succeeded
  EXPECT_EQ(judge(), Verdict::accept);
  EXPECT_EQ(decided, 2);
  EXPECT_EQ(waits.size(), 1u);
}

TEST_F(Gate, AttemptsBeyondTheLongestDelayOrCutShortGetNoAnswer) {
  guessTwice();
  // All at t0, as if on parallel connections: held to 1 s and 3 s; a third turn would be at 7 s, beyond
  // the longest delay of 4 s.
  EXPECT_EQ(judge(), Verdict::refuse);
  EXPECT_EQ(judge(), Verdict::refuse);
  EXPECT_EQ(judge(), Verdict::unanswered);
  EXPECT_EQ(waits, (std::vector<Clock::time_point>{t0 + 1s, t0 + 3s}));

  now = t0 + 3s;
  cutShort = true;  // the connection's own deadline ends the wait
  EXPECT_EQ(judge(), Verdict::unanswered);
  EXPECT_EQ(decided, 2);
}

}  // namespace
