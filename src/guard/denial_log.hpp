#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

namespace guard {

// Which refusals were reported lately, so each account and destination is logged once per window
// however often it is tried. It holds at most `capacity` of them: a client cycling through
// destinations pushes the oldest out rather than growing it. Not thread-safe on its own.
class DenialLog {
 public:
  using Clock = std::chrono::steady_clock;

  DenialLog(Clock::duration window, std::size_t capacity);

  // True when key was not reported within the window before now; it then counts as reported now.
  bool shouldReport(const std::string& key, Clock::time_point now);

  std::size_t size() const { return reported_.size(); }

 private:
  Clock::duration window_;
  std::size_t capacity_;
  std::unordered_map<std::string, Clock::time_point> reported_;
  std::deque<std::string> order_;  // the keys of reported_, oldest report first
};

}  // namespace guard
