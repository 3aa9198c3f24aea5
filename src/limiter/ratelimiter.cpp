#include "limiter/ratelimiter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace limiter {

namespace asio = boost::asio;

namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Hands the limiter on when the acquisition ends, however its coroutine ends.
class RateLimiter::Turn {
 public:
  explicit Turn(RateLimiter& l) : limiter_(l) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { limiter_.endTurn(); }

 private:
  RateLimiter& limiter_;
};

RateLimiter::RateLimiter(std::int64_t rate, std::int64_t windowMs) : state_(makeBucket(rate, windowMs, nowNs())) {}

std::int64_t RateLimiter::tryAcquire(std::int64_t tokens) {
  if (unmetered(state_, tokens)) return tokens;
  std::lock_guard lock(mu_);
  if (held_) return -1;
  return takeTokens(state_, tokens, nowNs()).granted ? tokens : -1;
}

asio::awaitable<std::int64_t> RateLimiter::acquire(std::int64_t tokens) {
  if (tryAcquire(tokens) == tokens) co_return tokens;
  co_await waitTurn();
  const Turn turn(*this);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const Attempt attempt = takeTokens(state_, tokens, nowNs());
    if (attempt.granted) co_return tokens;
    timer.expires_after(std::chrono::milliseconds(attempt.sleepMs));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> RateLimiter::waitTurn() {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        Waiter w{std::move(handler), asio::prefer(ex, asio::execution::outstanding_work.tracked)};
        std::unique_lock lock(mu_);
        if (held_) {
          waiters_.push_back(std::move(w));
          return;
        }
        held_ = true;
        lock.unlock();
        // Never completed inline: the coroutine is still suspending.
        asio::post(w.work, std::move(w.handler));
      },
      asio::use_awaitable);
}

void RateLimiter::endTurn() {
  std::unique_lock lock(mu_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  asio::post(next.work, std::move(next.handler));
}

std::shared_ptr<RateLimiter> NewRateLimiter(std::int64_t rate, std::int64_t windowMs) {
  return std::make_shared<RateLimiter>(rate, windowMs);
}

}  // namespace limiter
