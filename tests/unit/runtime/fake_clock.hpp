#pragma once
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <utility>

#include "base/local_time.hpp"
#include "mylib/datetime.hpp"
#include "runtime/connlog_clock.hpp"

namespace runtime::test {

// Local time from its calendar fields, as the machine's time zone sees it.
inline std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// A local clock that stands still until set. A hook can be armed to run once right after the next date
// reading, which stops a writer between reading its day and opening its file.
class FakeClock {
 public:
  explicit FakeClock(std::time_t t) : t_(t) {}
  void set(std::time_t t) { t_ = t; }
  void afterNextDate(std::function<void()> hook) {
    const std::lock_guard lock(hookMutex_);
    hook_ = std::move(hook);
  }

  LogClock logClock() {
    return LogClock{[this] { return t_.load(); },
                    [this] {
                      std::string date = mylib::dateOf(t_.load());
                      runHook();
                      return date;
                    },
                    [this] { return base::formatLocal(t_.load(), "%Y-%m-%d %H:%M:%S"); }};
  }

 private:
  void runHook() {
    std::function<void()> hook;
    {
      const std::lock_guard lock(hookMutex_);
      hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
  }

  std::atomic<std::time_t> t_;
  std::mutex hookMutex_;
  std::function<void()> hook_;
};

}  // namespace runtime::test
