#include "mylib/datetime.hpp"

#include "base/local_time.hpp"

namespace mylib {

std::string dateOf(std::time_t t) { return base::formatLocal(t, "%Y-%m-%d"); }

// Every relay's log record asks for both: each thread makes the text of a second once.
std::string GetDateTime() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    text = base::formatLocal(now, "%Y-%m-%d %H:%M:%S");
    second = now;
  }
  return text;
}

std::string GetDate() { return GetDateTime().substr(0, 10); }

}  // namespace mylib
