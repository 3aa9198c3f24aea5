#pragma once
#include <chrono>
#include <optional>

namespace httpproxy {

// When the node began to wait on a plain request's target, while it does: from the start of an
// operation on the target's connection (opening it, a read, a write) to its end. Only these waits
// count towards the target's time limit, so a client that sends or reads slowly is never taken for a
// silent target. Marking a wait costs a clock reading, never a timer.
class TargetWaits {
 public:
  using Clock = std::chrono::steady_clock;

  class Scope {
   public:
    explicit Scope(TargetWaits& waits) : waits_(waits) { waits_.since_ = Clock::now(); }
    ~Scope() { waits_.since_.reset(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TargetWaits& waits_;
  };

  // Marks a wait on the target for the scope's life.
  [[nodiscard]] Scope begin() { return Scope(*this); }
  std::optional<Clock::time_point> since() const { return since_; }

 private:
  std::optional<Clock::time_point> since_;
};

}  // namespace httpproxy
