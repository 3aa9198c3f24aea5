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

std::string GetDateTime() { return formatLocal(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

std::string GetDate() { return dateOf(std::time(nullptr)); }

}  // namespace mylib
