/*
 * Builds the connection log's clock from the system time and mylib's date functions.
 */
#include "runtime/connlog_clock.hpp"

#include "mylib/datetime.hpp"

namespace runtime {

LogClock systemLogClock() {
  return LogClock{[] { return std::time(nullptr); }, mylib::GetDate, mylib::GetDateTime};
}

}  // namespace runtime
