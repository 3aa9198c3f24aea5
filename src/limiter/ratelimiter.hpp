#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "limiter/bucket.hpp"

namespace limiter {

// Token-bucket limiter shared by every relay of one account direction, whatever worker each runs on.
// Acquisitions are served one at a time in arrival order; the one being served keeps the limiter across
// its sleeps, so later arrivals queue behind it without blocking their worker thread.
class RateLimiter {
 public:
  RateLimiter(std::int64_t rate, std::int64_t windowMs);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Waits until `tokens` are granted and returns them. The limiter must outlive the wait.
  boost::asio::awaitable<std::int64_t> acquire(std::int64_t tokens);
  // Grants at once or returns -1, leaving the bucket as it was. It never queues, so while another
  // acquisition is being served it returns -1.
  std::int64_t tryAcquire(std::int64_t tokens);

 private:
  struct Waiter {
    boost::asio::any_completion_handler<void()> handler;
    boost::asio::any_io_executor work;  // keeps the waiter's io_context alive while it queues
  };
  class Turn;

  boost::asio::awaitable<void> waitTurn();
  void endTurn();

  std::mutex mu_;
  bool held_ = false;  // an acquisition is being served; guarded by mu_
  std::deque<Waiter> waiters_;
  Bucket state_;  // touched under mu_ or by the one being served
};

std::shared_ptr<RateLimiter> NewRateLimiter(std::int64_t rate, std::int64_t windowMs);

}  // namespace limiter
