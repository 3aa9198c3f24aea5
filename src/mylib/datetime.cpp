#include "mylib/datetime.hpp"

namespace mylib {

std::string formatLocal(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[64];
  const std::size_t n = std::strftime(out, sizeof out, format, &tm);
  return std::string(out, n);
}

std::string dateOf(std::time_t t) { return formatLocal(t, "%Y-%m-%d"); }

// Every relay's log record asks for both: each thread makes the text of a second once.
std::string GetDateTime() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    text = formatLocal(now, "%Y-%m-%d %H:%M:%S");
    second = now;
  }
  return text;
}

std::string GetDate() { return GetDateTime().substr(0, 10); }

}  // namespace mylib
