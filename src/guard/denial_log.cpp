#include "guard/denial_log.hpp"

namespace guard {

DenialLog::DenialLog(Clock::duration window, std::size_t capacity) : window_(window), capacity_(capacity) {}

bool DenialLog::shouldReport(const std::string& key, Clock::time_point now) {
  // Reports come in time order, so the expired ones are at the front.
  while (!order_.empty()) {
    const auto oldest = reported_.find(order_.front());
    if (now - oldest->second < window_) break;
    reported_.erase(oldest);
    order_.pop_front();
  }
  if (reported_.contains(key)) return false;
  if (reported_.size() >= capacity_ && !order_.empty()) {
    reported_.erase(order_.front());
    order_.pop_front();
  }
  reported_.emplace(key, now);
  order_.push_back(key);
  return true;
}

}  // namespace guard
