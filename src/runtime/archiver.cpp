#include "runtime/archiver.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "mylib/datetime.hpp"
#include "zip/zip.hpp"

namespace runtime {

std::string previousDay(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  // Stepping the calendar, not 86400 seconds, which misses a day after a 23-hour daylight-saving day.
  tm.tm_mday -= 1;
  tm.tm_isdst = -1;
  return mylib::dateOf(std::mktime(&tm));
}

void archivePass(ConnLog& log) {
  const std::string source = log.fileOf(previousDay(log.nowWithWritersDone()));
  if (zip::CompressZip(source, source + ".zip")) ::unlink(source.c_str());
}

namespace {
std::atomic<bool> archiving{true};
}  // namespace

void stopArchiving() { archiving = false; }

void compressLogFile() {
  while (archiving.load()) {
    archivePass(connLog());
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
}

}  // namespace runtime
