#include "base/async_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "base/token.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(AsyncGate, LetsLimitThroughAtOnceAndTheRestInArrivalOrder) {
  base::AsyncGate gate(2);
  asio::io_context first, second;
  int inside = 0, most = 0;
  std::vector<std::string> order;
  asio::cancellation_signal cancelled;
  auto task = [&](std::string name) -> asio::awaitable<void> {
    const auto pass = co_await gate.enter();
    if (!pass) {
      order.push_back(name + " gave up");
      co_return;
    }
    order.push_back(name);
    most = std::max(most, ++inside);
    asio::steady_timer hold(co_await asio::this_coro::executor, 20ms);
    co_await hold.async_wait(base::useTuple);
    --inside;
  };
  // Both contexts are driven from this thread, each task polled in as it is spawned, so the arrival
  // order is the order of spawning.
  auto arrive = [](asio::io_context& ctx, auto task) {
    asio::co_spawn(ctx, std::move(task), asio::detached);
    ctx.poll();
  };
  arrive(first, task("a"));
  arrive(second, task("b"));
  asio::co_spawn(first, task("c"), asio::bind_cancellation_slot(cancelled.slot(), asio::detached));
  first.poll();
  arrive(second, task("d"));
  arrive(first, task("e"));
  cancelled.emit(asio::cancellation_type::terminal);  // c is still waiting: a and b are inside
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // poll, not run_for: a place handed on is taken before the other context runs, however busy the
  // machine, so the order seen is the order granted.
  while (order.size() < 5 && std::chrono::steady_clock::now() < deadline) {
    first.poll();
    second.poll();
  }

  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c gave up", "d", "e"}));
  EXPECT_EQ(most, 2);
}

}  // namespace
