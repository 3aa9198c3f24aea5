#include "guard/throttle.hpp"

#include <algorithm>

namespace guard {

Throttle::Throttle(ThrottleSettings settings, std::size_t capacity)
    : settings_(settings), capacity_(std::max<std::size_t>(capacity, 1)) {}

Throttle::Entry& Throttle::touch(const ClientKey& client, Clock::time_point now) {
  if (auto it = entries_.find(client); it != entries_.end()) {
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return it->second;
  }
  if (entries_.size() >= capacity_) {
    entries_.erase(ages_.back());
    ages_.pop_back();
  }
  ages_.push_front(client);
  Entry& e = entries_[client];
  e.windowEnd = now + settings_.window;
  e.age = ages_.begin();
  return e;
}

// A passed window clears the count; the delay starts small again only once the address has had no held
// refusal for a whole window, so a guesser that keeps on never gets the short delays back.
void Throttle::roll(Entry& e, Clock::time_point now) const {
  if (now < e.windowEnd) return;
  e.refused = 0;
  e.windowEnd = now + settings_.window;
  if (e.held > 0 && now >= e.lastAnswer + settings_.window) e.held = 0;
}

Clock::duration Throttle::delayAfter(std::uint32_t held) const {
  // Reckoned in milliseconds, where 24 h doubled 31 times still fits; 1 ms doubled 32 times is beyond
  // any longest delay.
  if (held >= 32) return settings_.maxDelay;
  return std::min(settings_.delay * (std::int64_t{1} << held), settings_.maxDelay);
}

Admission Throttle::admit(const ClientKey& client, Clock::time_point now) {
  const std::lock_guard lock(mu_);
  Entry& e = touch(client, now);
  roll(e, now);
  if (e.refused + e.asking < settings_.limit) {
    ++e.asking;
    return {Admission::Kind::ask, {}};
  }
  const Clock::time_point from = e.held > 0 ? std::max(now, e.lastAnswer) : now;
  const Clock::time_point at = from + delayAfter(e.held);
  if (at > now + settings_.maxDelay) return {Admission::Kind::unanswered, {}};
  e.lastAnswer = at;
  ++e.held;
  return {Admission::Kind::hold, at};
}

void Throttle::settle(const ClientKey& client, bool refused, Clock::time_point now) {
  const std::lock_guard lock(mu_);
  const auto it = entries_.find(client);
  if (it == entries_.end()) return;  // forgotten meanwhile to make room
  Entry& e = it->second;
  roll(e, now);
  if (e.asking > 0) --e.asking;
  if (refused) ++e.refused;
  if (e.refused == 0 && e.asking == 0 && e.held == 0) {
    ages_.erase(e.age);
    entries_.erase(it);
    return;
  }
  ages_.splice(ages_.begin(), ages_, e.age);
}

std::size_t Throttle::size() const {
  const std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace guard
