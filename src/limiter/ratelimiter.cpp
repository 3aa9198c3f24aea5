#include "limiter/ratelimiter.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

namespace limiter {

namespace asio = boost::asio;

namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RateLimiter::RateLimiter(std::int64_t rate, std::int64_t windowMs) : state_(makeBucket(rate, windowMs, nowNs())) {}

std::int64_t RateLimiter::tryAcquire(std::int64_t tokens) {
  if (unmetered(state_, tokens)) return tokens;  // capacity never changes: no lock needed
  std::lock_guard lock(mu_);
  if (!waiters_.empty()) return -1;
  return takeTokens(state_, tokens, nowNs()).granted ? tokens : -1;
}

std::int64_t RateLimiter::available() {
  if (unmetered(state_, 1)) return std::numeric_limits<std::int64_t>::max();
  std::lock_guard lock(mu_);
  return waiters_.empty() ? tokensAt(state_, nowNs()) : 0;
}

asio::any_io_executor RateLimiter::trackedExecutor(const asio::any_io_executor& ex) {
  return asio::prefer(ex, asio::execution::outstanding_work.tracked);
}

void RateLimiter::queue(std::shared_ptr<Waiter> w) {
  std::unique_lock lock(mu_);
  if (unmetered(state_, w->tokens) || (waiters_.empty() && takeTokens(state_, w->tokens, nowNs()).granted)) {
    lock.unlock();
    // Never completed inline: the initiating coroutine is still suspending.
    asio::post(w->work, [w] { std::move(w->handler)(boost::system::error_code(), w->tokens); });
    return;
  }
  waiters_.push_back(w);
  const bool first = waiters_.size() == 1;
  lock.unlock();
  if (w->slot.is_connected()) {
    w->slot.assign([weak = weak_from_this(), w](asio::cancellation_type) {
      if (auto self = weak.lock()) self->cancel(w);
    });
  }
  if (first) asio::post(w->work, [self = shared_from_this(), w] { self->serve(w); });
}

// Runs on the served waiter's own executor, first when it reaches the front, then after each sleep.
void RateLimiter::serve(const std::shared_ptr<Waiter>& w) {
  std::unique_lock lock(mu_);
  if (w->cancelled) {
    lock.unlock();
    return complete(w, asio::error::operation_aborted);
  }
  const Attempt attempt = takeTokens(state_, w->tokens, nowNs());
  lock.unlock();
  if (attempt.granted) return complete(w, {});
  if (!w->sleep) w->sleep.emplace(w->work);
  w->sleep->expires_after(std::chrono::milliseconds(attempt.sleepMs));
  w->sleep->async_wait([self = shared_from_this(), w](const boost::system::error_code&) { self->serve(w); });
}

// Runs on the waiter's own executor: that is where its cancellation signal is emitted.
void RateLimiter::cancel(std::shared_ptr<Waiter> w) {
  std::unique_lock lock(mu_);
  if (!waiters_.empty() && waiters_.front() == w) {
    // Being served: its sleep ends now, and serve() completes it and hands the limiter on.
    w->cancelled = true;
    lock.unlock();
    if (w->sleep) w->sleep->cancel();
    return;
  }
  const auto it = std::find(waiters_.begin(), waiters_.end(), w);
  if (it == waiters_.end()) return;
  waiters_.erase(it);
  lock.unlock();
  w->slot.clear();
  asio::post(w->work, [w] { std::move(w->handler)(asio::error::operation_aborted, 0); });
}

// Ends the front waiter's turn and passes the limiter to the next one in line.
void RateLimiter::complete(const std::shared_ptr<Waiter>& w, boost::system::error_code ec) {
  std::unique_lock lock(mu_);
  waiters_.pop_front();
  std::shared_ptr<Waiter> next = waiters_.empty() ? nullptr : waiters_.front();
  lock.unlock();
  if (next) asio::post(next->work, [self = shared_from_this(), next] { self->serve(next); });
  w->slot.clear();
  w->sleep.reset();
  std::move(w->handler)(ec, ec ? 0 : w->tokens);
}

std::shared_ptr<RateLimiter> NewRateLimiter(std::int64_t rate, std::int64_t windowMs) {
  return std::make_shared<RateLimiter>(rate, windowMs);
}

}  // namespace limiter
