#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/output.hpp"
#include "runtime/connlog_clock.hpp"

namespace runtime {

// Where the log says that records are being lost and that they are written again.
using LogReport = std::function<void(std::string_view line)>;

// The daily connection log in one directory: <dir>/relaynode.log.<YYYY-MM-DD>.
//
// Writers and the archiver agree on the day under one lock. A writer holds it shared from reading the
// date until its record is written; the archiver holds it exclusively only while it reads the clock.
// So every writer that read a day before the archiver's reading has written by then, and every later
// writer reads a later day: a day the archiver has moved past can gain no record, and its archive can
// never be rewritten from a file re-created by a late record. Writers never wait on compression.
class ConnLog {
 public:
  ConnLog(std::string dir, LogClock clock, LogReport report = base::logLine);
  ConnLog(const ConnLog&) = delete;
  ConnLog& operator=(const ConnLog&) = delete;

  // Appends "[YYYY-MM-DD HH:MM:SS] record\r\n" to the file of the current day with one write, whole or
  // not at all. A record that cannot be written is dropped; the first of a run of such records is
  // reported with the reason, and so is the first record written after them, with how many were lost.
  void outputLog(std::string_view record);
  // The current instant, read when no writer holds a day read before it.
  std::time_t nowWithWritersDone();
  std::string fileOf(std::string_view date) const;

 private:
  // 0, or the errno of why the line is not in the file. Call with appendLock_ held.
  static int appendWhole(int fd, std::string_view line);
  // Call with appendLock_ held.
  void noteOutcome(const std::string& what, int error);

  const std::string dir_;
  const LogClock clock_;
  const LogReport report_;
  std::shared_mutex dayLock_;
  // Writers take turns for the write alone, so a line that found room only in part is taken back
  // before another can land behind it.
  std::mutex appendLock_;
  std::uint64_t lost_ = 0;  // records dropped since the last one written
};

// The node's own log under /var/log, reporting on standard error.
ConnLog& connLog();
void outputLog(std::string_view record);

}  // namespace runtime
