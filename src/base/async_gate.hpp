#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <mutex>

namespace base {

// Lets at most `limit` tasks through at once, whatever worker each runs on; the others wait their turn
// in arrival order, each resumed on its own executor. A waiting task that is cancelled leaves the queue.
class AsyncGate {
 public:
  explicit AsyncGate(std::size_t limit) : free_(limit) {}
  AsyncGate(const AsyncGate&) = delete;
  AsyncGate& operator=(const AsyncGate&) = delete;

  // A place held until the pass goes; an empty pass (cancelled while waiting) holds none.
  class Pass {
   public:
    Pass() = default;
    explicit Pass(AsyncGate& gate) : gate_(&gate) {}
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->leave();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    AsyncGate* gate_ = nullptr;
  };

  boost::asio::awaitable<Pass> enter();

 private:
  struct Waiter {
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    boost::asio::any_io_executor work;
  };
  void leave();
  void cancel(const std::shared_ptr<Waiter>& w);
  static void complete(Waiter& w, boost::system::error_code ec);

  std::mutex mu_;
  std::size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace base
