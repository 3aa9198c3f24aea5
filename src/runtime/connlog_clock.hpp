#pragma once
#include <ctime>
#include <functional>
#include <string>

namespace runtime {

// The readings of the local clock that the connection log and its archiver take; tests put in their own.
struct LogClock {
  std::function<std::time_t()> now;
  std::function<std::string()> date;      // "YYYY-MM-DD"
  std::function<std::string()> dateTime;  // "YYYY-MM-DD HH:MM:SS"
};

LogClock systemLogClock();

}  // namespace runtime
