#include "limiter/ratelimiter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
        got.push_back(co_await unlimited->acquire(1 << 30));
        got.push_back(co_await metered->acquire(0));
      },
      asio::detached);
  io.run_for(5s);
  EXPECT_EQ(got, (std::vector<std::int64_t>{1 << 30, 0}));
}

TEST(RateLimiter, TryAcquireRefusesWithoutTheTokens) {
  auto limiter = NewRateLimiter(2000, 1);
  EXPECT_EQ(limiter->tryAcquire(2000), -1);  // a second's worth from an empty bucket
}

TEST(RateLimiter, QueuedAcquisitionsOnTwoContextsAreGrantedInArrivalOrder) {
  auto limiter = NewRateLimiter(20000, 1);  // 20 tokens per ms
  asio::io_context first, second;
  std::vector<std::string> order;
  auto relay = [&](std::string name, std::int64_t tokens) -> asio::awaitable<void> {
    co_await limiter->acquire(tokens);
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
    for (std::int64_t i = 0; i < chunksPerRelay; ++i) granted += co_await limiter->acquire(chunk);
  };
  asio::co_spawn(first, relay(), asio::detached);
  asio::co_spawn(second, relay(), asio::detached);
  runOnThreads({&first, &second});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(granted.load(), 2 * chunksPerRelay * chunk);
  EXPECT_GE(elapsed, 1s);  // faster would mean tokens were handed out twice
  EXPECT_LT(elapsed, 5s);
}

}  // namespace
}  // namespace limiter
