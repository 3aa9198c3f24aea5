#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "limiter/bucket.hpp"

namespace limiter {

// Token-bucket limiter shared by every relay of one account direction, whatever worker each runs on.
// Acquisitions are served one at a time in arrival order; the one being served keeps the limiter across
// its sleeps (on a timer of its own executor), so later arrivals queue behind it without blocking their
// worker thread. Made only by NewRateLimiter: waits hold it alive.
class RateLimiter : public std::enable_shared_from_this<RateLimiter> {
 public:
  RateLimiter(std::int64_t rate, std::int64_t windowMs);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // The blocking acquisition: completes with the tokens granted, in turn. Cancelling it (terminal, from
  // the waiter's own executor) takes the waiter out of the queue at once, or, while it is being served,
  // ends its sleep and hands the limiter on; it completes with operation_aborted and takes nothing.
  template <class Token>
  auto acquire(std::int64_t tokens, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::int64_t)>(
        [self = shared_from_this(), tokens](auto handler) { self->enqueue(tokens, std::move(handler)); }, token);
  }

  // The non-blocking acquisition: the tokens at once, or -1 leaving the bucket as it was. It never queues,
  // so while another acquisition is queued or served it returns -1.
  std::int64_t tryAcquire(std::int64_t tokens);

  // The tokens a tryAcquire could have at once now: what the bucket holds, up to its capacity; the
  // largest value when the limiter never waits, 0 while an acquisition is queued or served.
  std::int64_t available();

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::int64_t)>;
  struct Waiter {
    std::int64_t tokens;
    Handler handler;
    boost::asio::any_io_executor work;  // keeps the waiter's io_context alive while it queues
    boost::asio::cancellation_slot slot;
    std::optional<boost::asio::steady_timer> sleep;  // while it is served
    bool cancelled = false;
  };

  template <class H>
  void enqueue(std::int64_t tokens, H handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto work = trackedExecutor(boost::asio::get_associated_executor(handler));
    queue(std::make_shared<Waiter>(Waiter{tokens, Handler(std::move(handler)), std::move(work), slot, {}, false}));
  }
  static boost::asio::any_io_executor trackedExecutor(const boost::asio::any_io_executor& ex);
  void queue(std::shared_ptr<Waiter> w);
  void serve(const std::shared_ptr<Waiter>& w);
  void cancel(std::shared_ptr<Waiter> w);  // by value: it clears the slot holding the caller's copy
  void complete(const std::shared_ptr<Waiter>& w, boost::system::error_code ec);

  std::mutex mu_;
  std::deque<std::shared_ptr<Waiter>> waiters_;  // the front one is being served; guarded by mu_
  Bucket state_;  // guarded by mu_
};

std::shared_ptr<RateLimiter> NewRateLimiter(std::int64_t rate, std::int64_t windowMs);

}  // namespace limiter
