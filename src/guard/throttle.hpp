#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "guard/client_key.hpp"
#include "guard/throttle_settings.hpp"

namespace guard {

using Clock = std::chrono::steady_clock;

// What becomes of a login attempt that the account cache could not answer.
struct Admission {
  enum class Kind {
    ask,         // decide it (ask the service); settle it afterwards
    hold,        // refuse it, without asking, at `until`
    unanswered,  // no answer is left within the longest delay: close without one
  };
  Kind kind = Kind::ask;
  Clock::time_point until{};
};

// Counts refused logins per client address. Within a window, an address gets `limit` attempts that are
// decided (refused ones, and those still being decided, count); after that every attempt is refused
// without asking, each later than the one before by a delay that doubles up to maxDelay, so an address
// gets its answers one by one however many connections it opens. An attempt whose turn would come later
// than maxDelay from now gets none. The table keeps `capacity` addresses and forgets the one touched
// least recently first. Time is passed in, so tests run it on a clock of their own; the lock is held
// only for the arithmetic.
class Throttle {
 public:
  Throttle(ThrottleSettings settings, std::size_t capacity);

  Admission admit(const ClientKey& client, Clock::time_point now);
  // Ends an attempt that was admitted to ask.
  void settle(const ClientKey& client, bool refused, Clock::time_point now);

  std::size_t size() const;
  const ThrottleSettings& settings() const { return settings_; }

 private:
  struct Entry {
    Clock::time_point windowEnd;
    Clock::time_point lastAnswer;  // the latest time handed to a held attempt; meaningful while held > 0
    std::uint32_t refused = 0;     // in this window
    std::uint32_t asking = 0;      // admitted to ask and not yet settled
    std::uint32_t held = 0;        // held attempts since the address last went quiet for a window
    std::list<ClientKey>::iterator age;
  };

  Entry& touch(const ClientKey& client, Clock::time_point now);
  void roll(Entry& e, Clock::time_point now) const;
  Clock::duration delayAfter(std::uint32_t held) const;

  const ThrottleSettings settings_;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<ClientKey, Entry, ClientKeyHash> entries_;
  std::list<ClientKey> ages_;  // most recently touched first
};

}  // namespace guard
