#include "runtime/connlog.hpp"

#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace runtime {

ConnLog::ConnLog(std::string dir, LogClock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}

std::string ConnLog::fileOf(std::string_view date) const {
  std::string path = dir_;
  path.append("/relaynode.log.").append(date);
  return path;
}

void ConnLog::outputLog(std::string_view record) {
  const std::shared_lock day(dayLock_);
  const std::string path = fileOf(clock_.date());
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  std::string line = "[";
  line.append(clock_.dateTime()).append("] ").append(record).append("\r\n");
  // One write per line: O_APPEND then places it whole at the end, between other relays' lines.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::time_t ConnLog::nowWithWritersDone() {
  const std::unique_lock day(dayLock_);
  return clock_.now();
}

ConnLog& connLog() {
  static ConnLog log("/var/log", systemLogClock());
  return log;
}

void outputLog(std::string_view record) { connLog().outputLog(record); }

}  // namespace runtime
