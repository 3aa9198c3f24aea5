#include "limiter/ratelimiter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/token.hpp"

namespace limiter {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs each io_context on its own thread, as the workers do, and waits for all of them (bounded).
void runOnThreads(std::vector<asio::io_context*> contexts) {
  std::vector<std::thread> threads;
  for (auto* ctx : contexts) threads.emplace_back([ctx] { ctx->run_for(20s); });
  for (auto& t : threads) t.join();
}

TEST(RateLimiter, UnmeteredRequestsReturnAtOnce) {
  auto unlimited = NewRateLimiter(0, 1);
  auto metered = NewRateLimiter(2000, 1);
  EXPECT_EQ(unlimited->tryAcquire(1 << 30), 1 << 30);
  EXPECT_EQ(metered->tryAcquire(0), 0);

  asio::io_context io;
  std::vector<std::int64_t> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got.push_back(std::get<1>(co_await unlimited->acquire(1 << 30, base::useTuple)));
        got.push_back(std::get<1>(co_await metered->acquire(0, base::useTuple)));
      },
      asio::detached);
  io.run_for(5s);
  EXPECT_EQ(got, (std::vector<std::int64_t>{1 << 30, 0}));
}

TEST(RateLimiter, TryAcquireRefusesWithoutTheTokens) {
  auto limiter = NewRateLimiter(2000, 1);
  EXPECT_EQ(limiter->tryAcquire(2000), -1);  // a second's worth from an empty bucket
}

// A reader sizes its read by what is available: the bucket's tokens (which a grant of that size then
// takes at once), nothing while another acquisition holds the turn, everything when nothing is metered.
TEST(RateLimiter, AvailableIsWhatATryAcquireCouldTakeNow) {
  EXPECT_EQ(NewRateLimiter(0, 1)->available(), std::numeric_limits<std::int64_t>::max());

  auto limiter = NewRateLimiter(200'000, 1);  // 200 tokens per ms, capacity 200,000
  std::this_thread::sleep_for(20ms);
  const std::int64_t held = limiter->available();
  EXPECT_GE(held, 200 * 20);
  EXPECT_LE(held, 200'000);
  EXPECT_EQ(limiter->tryAcquire(held), held);

  asio::io_context io;
  bool granted = false;
  limiter->acquire(200'000, asio::bind_executor(io, [&](boost::system::error_code, std::int64_t) { granted = true; }));
  EXPECT_EQ(limiter->available(), 0);  // the queued acquisition has the turn
  io.run_for(5s);
  EXPECT_TRUE(granted);
}

TEST(RateLimiter, QueuedAcquisitionsOnTwoContextsAreGrantedInArrivalOrder) {
  auto limiter = NewRateLimiter(20000, 1);  // 20 tokens per ms
  asio::io_context first, second;
  std::vector<std::string> order;
  auto relay = [&](std::string name, std::int64_t tokens) -> asio::awaitable<void> {
    co_await limiter->acquire(tokens, base::useTuple);
    order.push_back(name);
  };

  // Both contexts are driven from this thread: the arrival order is then fixed, and each relay records
  // its grant before the context it handed the limiter to can run.
  asio::co_spawn(first, relay("a", 4000), asio::detached);  // holds the limiter for 200 ms of sleeps
  first.poll();
  EXPECT_EQ(limiter->tryAcquire(1), -1);
  asio::co_spawn(second, relay("b", 20), asio::detached);
  second.poll();
  asio::co_spawn(first, relay("c", 20), asio::detached);
  first.poll();
  asio::co_spawn(second, relay("d", 20), asio::detached);
  second.poll();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (order.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    first.run_for(1ms);
    second.run_for(1ms);
  }

  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(RateLimiter, RelaysOnTwoWorkersShareOneRate) {
  constexpr std::int64_t chunk = 500, chunksPerRelay = 20;
  const auto start = std::chrono::steady_clock::now();
  auto limiter = NewRateLimiter(20000, 1);  // the 20000 tokens asked for take at least 1 s to accrue
  asio::io_context first, second;
  std::atomic<std::int64_t> granted{0};
  auto relay = [&]() -> asio::awaitable<void> {
    for (std::int64_t i = 0; i < chunksPerRelay; ++i)
      granted += std::get<1>(co_await limiter->acquire(chunk, base::useTuple));
  };
  asio::co_spawn(first, relay(), asio::detached);
  asio::co_spawn(second, relay(), asio::detached);
  runOnThreads({&first, &second});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(granted.load(), 2 * chunksPerRelay * chunk);
  EXPECT_GE(elapsed, 1s);  // faster would mean tokens were handed out twice
  EXPECT_LT(elapsed, 5s);
}

// A relay that is closed while it waits must end at once, and must not keep the others waiting.
TEST(RateLimiter, CancellingAWaiterEndsItAtOnceAndPassesTheTurnOn) {
  for (const bool cancelServed : {true, false}) {
    SCOPED_TRACE(cancelServed ? "the waiter being served" : "a waiter in the queue");
    auto limiter = NewRateLimiter(2000, 1);  // 2 tokens per ms
    asio::io_context io;
    asio::cancellation_signal servedSignal, queuedSignal, lastSignal;
    std::vector<std::pair<std::string, boost::system::error_code>> ended;
    auto waiter = [&](std::string name, std::int64_t tokens, asio::cancellation_signal& signal) {
      limiter->acquire(tokens, asio::bind_cancellation_slot(
                                   signal.slot(), asio::bind_executor(io, [&, name](boost::system::error_code ec,
                                                                                    std::int64_t) {
                                     ended.emplace_back(name, ec);
                                   })));
    };
    const auto start = std::chrono::steady_clock::now();
    waiter("served", 32768, servedSignal);  // 16 s of tokens at this rate
    waiter("queued", cancelServed ? 20 : 32768, queuedSignal);
    waiter("last", 20, lastSignal);
    io.run_for(50ms);
    (cancelServed ? servedSignal : queuedSignal).emit(asio::cancellation_type::terminal);
    if (!cancelServed) {
      io.run_for(50ms);
      servedSignal.emit(asio::cancellation_type::terminal);
    }
    while (ended.size() < 3 && std::chrono::steady_clock::now() - start < 5s) io.run_for(10ms);

    ASSERT_EQ(ended.size(), 3u);
    const std::string first = cancelServed ? "served" : "queued";
    EXPECT_EQ(ended[0].first, first);
    EXPECT_EQ(ended[0].second, asio::error::operation_aborted);
    for (std::size_t i = 1; i < ended.size(); ++i) {
      if (ended[i].first == "served") {
        EXPECT_EQ(ended[i].second, asio::error::operation_aborted);
      } else {
        EXPECT_FALSE(ended[i].second) << ended[i].first;
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // nobody waited out the 16 s
  }
}

}  // namespace
}  // namespace limiter
