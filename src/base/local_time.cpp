/*
 * Formats local time; a result longer than 63 characters comes back empty, as strftime then
 * returns 0.
 */
#include "base/local_time.hpp"

namespace base {

std::string formatLocal(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[64];
  const std::size_t n = std::strftime(out, sizeof out, format, &tm);
  return std::string(out, n);
}

}  // namespace base
