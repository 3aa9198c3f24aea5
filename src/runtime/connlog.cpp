#include "runtime/connlog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace runtime {

ConnLog::ConnLog(std::string dir, LogClock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}

std::string ConnLog::fileOf(std::string_view date) const {
  std::string path = dir_;
  path.append("/relaynode.log.").append(date);
  return path;
}

namespace {

// The day's file as this thread last opened it. Kept open between records: opening and closing it for
// each one cost two calls and a path walk per relay. A day's file is only ever written by writers that
// read that day, so an old one is never written again once the day has moved on.
struct OpenFile {
  std::string path;
  int fd = -1;

  ~OpenFile() { shut(); }
  void shut() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // The descriptor of path, opened afresh when this thread had another file or its file was removed
  // (the archiver removes a day's file once packed; anyone may remove today's, which is then made anew).
  int of(const std::string& wanted) {
    struct stat st;
    if (fd >= 0 && path == wanted && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    shut();
    fd = ::open(wanted.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    path = wanted;
    return fd;
  }
};

thread_local OpenFile openFile;

}  // namespace

void ConnLog::outputLog(std::string_view record) {
  const std::shared_lock day(dayLock_);
  const int fd = openFile.of(fileOf(clock_.date()));
  if (fd < 0) return;
  std::string line = "[";
  line.append(clock_.dateTime()).append("] ").append(record).append("\r\n");
  // One write per line: O_APPEND then places it whole at the end, between other relays' lines.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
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
