#include "runtime/connlog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error_text.hpp"
#include "base/quote.hpp"

namespace runtime {

ConnLog::ConnLog(std::string dir, LogClock clock, LogReport report)
    : dir_(std::move(dir)), clock_(std::move(clock)), report_(std::move(report)) {}

std::string ConnLog::fileOf(std::string_view date) const {
  std::string path = dir_;
  path.append("/relaynode.log.").append(date);
  return path;
}

void ConnLog::outputLog(std::string_view record) {
  const std::shared_lock day(dayLock_);
  const std::string path = fileOf(clock_.date());
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    const std::lock_guard turn(appendLock_);
    return noteOutcome("open " + path, error);
  }
  std::string line = "[";
  // A user id or a target name with a line break in it cannot forge a record of its own.
  line.append(clock_.dateTime()).append("] ").append(base::oneLine(record)).append("\r\n");
  {
    const std::lock_guard turn(appendLock_);
    noteOutcome("write " + path, appendWhole(fd, line));
  }
  ::close(fd);
}

int ConnLog::appendWhole(int fd, std::string_view line) {
  // One write per line: O_APPEND places it whole at the end. Only a full disk or a size limit cuts it
  // short; the rest then fails too and tells why, and the piece that went in is taken back (the file
  // ends with it, under the append lock), so no half record stays. The size is read only then: a record
  // that goes in whole costs no system call beyond its write.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EIO;
    const auto written = static_cast<off_t>(line.size() - rest.size());
    struct stat now {};
    if (written > 0 && ::fstat(fd, &now) == 0 && now.st_size >= written) {
      [[maybe_unused]] const int ignored = ::ftruncate(fd, now.st_size - written);
    }
    return error;
  }
  return 0;
}

void ConnLog::noteOutcome(const std::string& what, int error) {
  if (error != 0) {
    // One line per run of failures: a full disk must not flood the output too.
    if (lost_++ == 0)
      report_("Error >>> outputLog err:" + what + ": " +
              base::errorText({error, boost::system::system_category()}) +
              "; records are lost until writing works again");
    return;
  }
  if (lost_ == 0) return;
  report_("WARN >>> outputLog works again; records lost: " + std::to_string(lost_));
  lost_ = 0;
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
