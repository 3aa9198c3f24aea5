#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <optional>

#include "base/token.hpp"

namespace httpserver {

using Clock = std::chrono::steady_clock;

// Waits for op, or until the deadline if there is one; false when the deadline came first (op is then
// cancelled). The timer runs on ex, the executor of the connection that op reads.
template <class Op>
boost::asio::awaitable<bool> byDeadline(const boost::asio::any_io_executor& ex,
                                        std::optional<Clock::time_point> deadline, Op op) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (!deadline) {
    co_await std::move(op);
    co_return true;
  }
  boost::asio::steady_timer timer(ex, *deadline);
  auto first = co_await (std::move(op) || timer.async_wait(base::useTuple));
  co_return first.index() == 0;
}

}  // namespace httpserver
