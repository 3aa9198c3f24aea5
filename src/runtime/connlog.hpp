#pragma once
#include <ctime>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "runtime/connlog_clock.hpp"

namespace runtime {

// The daily connection log in one directory: <dir>/relaynode.log.<YYYY-MM-DD>.
//
// Writers and the archiver agree on the day under one lock. A writer holds it shared from reading the
// date until its file is closed again; the archiver holds it exclusively only while it reads the clock.
// So every writer that read a day before the archiver's reading has closed its file by then, and every
// later writer reads a later day: a day the archiver has moved past can gain no record, and its archive
// can never be rewritten from a file re-created by a late record. Writers never wait on compression.
class ConnLog {
 public:
  ConnLog(std::string dir, LogClock clock);
  ConnLog(const ConnLog&) = delete;
  ConnLog& operator=(const ConnLog&) = delete;

  // Appends "[YYYY-MM-DD HH:MM:SS] record\r\n" to the file of the current day with one write. A record
  // that cannot be written is dropped without a word.
  void outputLog(std::string_view record);
  // The current instant, read when no writer holds a day read before it.
  std::time_t nowWithWritersDone();
  std::string fileOf(std::string_view date) const;

 private:
  const std::string dir_;
  const LogClock clock_;
  std::shared_mutex dayLock_;
};

// The node's own log under /var/log.
ConnLog& connLog();
void outputLog(std::string_view record);

}  // namespace runtime
