/*
 * Admits coroutines through a counted gate and parks the surplus in a queue. The mutex guards the
 * free count and the queue; whoever removes a waiter under it, a departing pass or a cancellation,
 * is the one that completes it, after releasing the lock. Places are free only while nobody waits,
 * which enter() and leave() both preserve.
 */
#include "base/async_gate.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "base/token.hpp"

namespace base {

namespace asio = boost::asio;

asio::awaitable<AsyncGate::Pass> AsyncGate::enter() {
  auto [ec] = co_await asio::async_initiate<decltype(base::useTuple), void(boost::system::error_code)>(
      [this](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Tracked work keeps the waiter's io_context running even while nothing else is pending on
        // it.
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto w = std::make_shared<Waiter>(Waiter{std::move(handler), std::move(work)});
        std::unique_lock lock(mu_);
        if (free_ > 0) {
          --free_;
          lock.unlock();
          return complete(*w, {});
        }
        waiters_.push_back(w);
        lock.unlock();
        // Emitted on the waiter's own executor; a waiter that got its place meanwhile is not found.
        if (slot.is_connected()) slot.assign([this, w](asio::cancellation_type) { cancel(w); });
      },
      base::useTuple);
  co_return ec ? Pass() : Pass(*this);
}

void AsyncGate::cancel(const std::shared_ptr<Waiter>& w) {
  std::unique_lock lock(mu_);
  const auto it = std::find(waiters_.begin(), waiters_.end(), w);
  // leave() has already taken this waiter, and its handler must not be completed twice.
  if (it == waiters_.end()) return;
  waiters_.erase(it);
  lock.unlock();
  complete(*w, asio::error::operation_aborted);
}

void AsyncGate::leave() {
  std::unique_lock lock(mu_);
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  // The place passes straight to the oldest waiter without touching free_, so a newcomer cannot
  // overtake it.
  const std::shared_ptr<Waiter> next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  complete(*next, {});
}

// Never inline: the waiting coroutine may still be suspending, or on another worker.
void AsyncGate::complete(Waiter& w, boost::system::error_code ec) {
  asio::post(w.work, [h = std::move(w.handler), ec]() mutable { std::move(h)(ec); });
}

}  // namespace base
