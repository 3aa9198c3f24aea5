// The throttle's arithmetic on a clock of the test's own: counts, the window, the growing delay, the
// answers a guesser gets however many connections it opens, and the bounded table.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include "guard/throttle.hpp"
#include "throttle_clock.hpp"

namespace {

using namespace std::chrono_literals;
using guard::Admission;
using guard::Clock;
using guard::Throttle;
using guard::ThrottleSettings;
using Kind = Admission::Kind;

using throttle_clock::key;
using throttle_clock::t0;

const guard::ClientKey A = key("192.0.2.1"), B = key("192.0.2.2");

// limit attempts from client, each refused by the service.
void refuse(Throttle& t, const guard::ClientKey& client, Clock::time_point now) {
  for (std::uint32_t i = 0; i < t.settings().limit; ++i) {
    ASSERT_EQ(t.admit(client, now).kind, Kind::ask) << i;
    t.settle(client, true, now);
  }
}

TEST(ClientKey, CountsAnIpv4HostOrAnIpv6Slash64) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } const cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"192.0.2.1", "::ffff:192.0.2.1", true},  // an IPv4 client on a dual-stack socket
      {"192.0.2.1", "::c000:201", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
      {"::1", "::2", true},
      {"0.0.0.1", "::1", false},  // the same bits in each family
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.a) == key(c.b), c.same) << c.a << " " << c.b;
}

TEST(Throttle, AsksUpToTheLimitThenRefusesWithDoublingDelays) {
  Throttle t({3, 60s, 1s, 8s}, 16);
  refuse(t, A, t0);
  // Each further attempt comes as soon as the one before has been answered.
  Clock::time_point now = t0;
  std::vector<Clock::duration> waits;
  for (int i = 0; i < 6; ++i) {
    const Admission a = t.admit(A, now);
    ASSERT_EQ(a.kind, Kind::hold) << i;
    waits.push_back(a.until - now);
    now = a.until;
  }
  EXPECT_EQ(waits, (std::vector<Clock::duration>{1s, 2s, 4s, 8s, 8s, 8s}));
  EXPECT_EQ(t.admit(B, now).kind, Kind::ask) << "another address is counted apart";
}

TEST(Throttle, DelaysStayExactAtTheSettingsExtremes) {
  for (const ThrottleSettings s : {ThrottleSettings{1, 24h, 1ms, 24h}, ThrottleSettings{1, 24h, 24h, 24h}}) {
    Throttle t(s, 16);
    refuse(t, A, t0);
    Clock::time_point now = t0;
    std::chrono::milliseconds want = s.delay;
    for (int i = 0; i < 80; ++i) {
      const Admission a = t.admit(A, now);
      if (a.kind == Kind::ask) {  // a new window: one more is decided, and refused
        t.settle(A, true, now);
        continue;
      }
      ASSERT_EQ(a.kind, Kind::hold) << i;
      ASSERT_EQ(a.until - now, want) << i;
      now = a.until;
      want = std::min(want * 2, s.maxDelay);
    }
  }
}

TEST(Throttle, OnlyRefusalsCountAndTheAddressIsForgottenWhenNothingIsLeftToCount) {
  Throttle t({2, 60s, 1s, 8s}, 16);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(t.admit(A, t0).kind, Kind::ask) << i;
    t.settle(A, false, t0);
    EXPECT_EQ(t.size(), 0u);
  }
  ASSERT_EQ(t.admit(A, t0).kind, Kind::ask);
  t.settle(A, true, t0);
  ASSERT_EQ(t.admit(A, t0).kind, Kind::ask);
  t.settle(A, false, t0);
  EXPECT_EQ(t.size(), 1u) << "a refusal in the window is remembered";
  EXPECT_EQ(t.admit(A, t0).kind, Kind::ask) << "one refusal of two";
}

TEST(Throttle, AttemptsStillBeingDecidedCountTowardTheLimit) {
  Throttle t({3, 60s, 1s, 4s}, 16);
  std::vector<Kind> kinds;
  for (int i = 0; i < 8; ++i) kinds.push_back(t.admit(A, t0).kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::ask, Kind::ask, Kind::ask, Kind::hold, Kind::hold, Kind::unanswered,
                                      Kind::unanswered, Kind::unanswered}))
      << "held at 1 s and 1+2 s; 3+4 s would be beyond the longest delay";
  for (int i = 0; i < 3; ++i) t.settle(A, false, t0);
  EXPECT_EQ(t.admit(A, t0).kind, Kind::ask) << "the three were let in";
}

TEST(Throttle, TheCountLastsAWindowAndTheDelayGrowsWhileTheGuesserKeepsOn) {
  Throttle t({2, 10s, 1s, 4s}, 16);
  refuse(t, A, t0);
  const Admission first = t.admit(A, t0 + 5s);
  ASSERT_EQ(first.kind, Kind::hold);
  EXPECT_EQ(first.until, t0 + 6s);

  // The window has passed: the count starts again, but a held refusal came within the last window,
  // so the next delay goes on from where it was.
  refuse(t, A, t0 + 10s);
  const Admission next = t.admit(A, t0 + 10s);
  ASSERT_EQ(next.kind, Kind::hold);
  EXPECT_EQ(next.until, t0 + 12s);

  // Quiet for a whole window after its last held refusal: the delay is short again.
  const Clock::time_point later = next.until + 10s;
  refuse(t, A, later);
  const Admission fresh = t.admit(A, later);
  ASSERT_EQ(fresh.kind, Kind::hold);
  EXPECT_EQ(fresh.until, later + 1s);
}

TEST(Throttle, AParallelGuesserGetsFewerThanTenAnswersAMinute) {
  // The package's setting; a guesser opens a new connection every 50 ms for 40 minutes, whatever became
  // of the ones before. An attempt that asks is answered at once (refused), a held one at its time, an
  // unanswered one never.
  const ThrottleSettings s{5, 15min, 2s, 60s};
  Throttle t(s, 16);
  std::vector<Clock::time_point> answers;
  int asked = 0, held = 0;
  const Clock::time_point end = t0 + 40min;
  for (Clock::time_point now = t0; now < end; now += 50ms) {
    const Admission a = t.admit(A, now);
    if (a.kind == Kind::ask) {
      ++asked;
      answers.push_back(now);
      t.settle(A, true, now);
    } else if (a.kind == Kind::hold) {
      ++held;
      ASSERT_LE(a.until - now, s.maxDelay) << "a held attempt waits at most the longest delay";
      answers.push_back(a.until);
    }
  }
  std::sort(answers.begin(), answers.end());
  std::size_t most = 0;
  for (auto first = answers.begin(), last = answers.begin(); last != answers.end(); ++last) {
    while (*last - *first >= 60s) ++first;
    most = std::max(most, std::size_t(last - first + 1));
  }
  EXPECT_LT(most, 10u) << "answers in the busiest minute";
  EXPECT_LE(asked, 3 * 5) << "the service is asked at most limit times in each of the three windows";
  EXPECT_GE(held, 40 - 1) << "the guesser is slowed to about one answer a minute, not cut off";
}

TEST(Throttle, AttemptsFromManyWorkersAtOnceStillGetTheirTurnsOneByOne) {
  const ThrottleSettings s{4, 60s, 100ms, 2s};
  Throttle t(s, 16);
  std::vector<std::vector<Admission>> seen(4);
  std::vector<std::thread> workers;
  for (auto& mine : seen)
    workers.emplace_back([&t, &mine] {
      for (int i = 0; i < 2000; ++i) mine.push_back(t.admit(A, t0));
    });
  for (auto& w : workers) w.join();
  std::vector<Clock::time_point> turns;
  int asked = 0;
  for (const auto& mine : seen)
    for (const Admission& a : mine) {
      asked += a.kind == Kind::ask;
      if (a.kind == Kind::hold) turns.push_back(a.until);
    }
  EXPECT_EQ(asked, int(s.limit));
  ASSERT_FALSE(turns.empty());
  std::sort(turns.begin(), turns.end());
  EXPECT_GE(turns.front() - t0, s.delay);
  for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_GE(turns[i] - turns[i - 1], s.delay) << i;
  EXPECT_LE(turns.back() - t0, s.maxDelay);
}

TEST(Throttle, TheTableForgetsTheLeastRecentlyTouchedAddressFirst) {
  Throttle t({1, 60s, 1s, 4s}, 3);
  const auto C = key("192.0.2.3"), D = key("192.0.2.4");
  for (const auto& k : {A, B, C}) refuse(t, k, t0);
  EXPECT_EQ(t.admit(A, t0).kind, Kind::hold);  // A is now the most recent
  refuse(t, D, t0);                            // B makes room
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.admit(A, t0).kind, Kind::hold);
  EXPECT_EQ(t.admit(D, t0).kind, Kind::hold);
  EXPECT_EQ(t.admit(B, t0).kind, Kind::ask) << "forgotten";
  EXPECT_EQ(t.admit(C, t0).kind, Kind::ask) << "pushed out by B";

  // An attempt settled after its address was forgotten changes nothing else.
  t.settle(key("198.51.100.1"), true, t0);
  EXPECT_EQ(t.size(), 3u);
}

TEST(Throttle, AClientCyclingAddressesCannotGrowTheTable) {
  Throttle t({1, 60s, 1s, 4s}, 100);
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const auto k = guard::clientKey(boost::asio::ip::address_v4(0x0a000000 + i));
    t.admit(k, t0);
    t.settle(k, true, t0);
    ASSERT_LE(t.size(), 100u);
  }
  // Every /64 is one client, however many addresses in it are used.
  Throttle v6({1, 60s, 1s, 4s}, 100);
  boost::asio::ip::address_v6::bytes_type bytes{0x20, 0x01, 0x0d, 0xb8};
  for (int i = 0; i < 1000; ++i) {
    bytes[15] = std::uint8_t(i);
    bytes[14] = std::uint8_t(i >> 8);
    const auto k = guard::clientKey(boost::asio::ip::address_v6(bytes));
    const Kind kind = v6.admit(k, t0).kind;
    if (i == 0) {
      ASSERT_EQ(kind, Kind::ask);
      v6.settle(k, true, t0);
    } else {
      ASSERT_NE(kind, Kind::ask) << i;
    }
  }
  EXPECT_EQ(v6.size(), 1u);
}

}  // namespace
