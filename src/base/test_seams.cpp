#include "base/test_seams.hpp"

#include <cstdlib>

namespace base {

std::chrono::seconds shortenedForTests(const char* variable, std::chrono::seconds normal) {
  const char* text = std::getenv(variable);
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 ? std::chrono::seconds(seconds) : normal;
}

}  // namespace base
