/*
 * Checks the text, the choice of file and the failure reports of the connection log. A fake clock
 * stands still until a test moves it, so the stamps are known in advance. Each test gives a
 * ConnLog a path in its own temporary directory, writes through outputLog and reads the day's file
 * back whole. Failures are provoked with a missing directory and a lowered file size limit, and
 * their reports are gathered through a callback. The umask, the size limit and the signal handler
 * belong to the whole process, so they are put back after use.
 */
#include "runtime/connlog.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.hpp"
#include "temp_dir.hpp"

namespace runtime {
namespace {

using test::FakeClock;
using test::localTime;
using test::readFile;
using test::TempDir;

TEST(ConnLog, AppendsStampedRecordsToTheDaysFileOneLineEach) {
  TempDir dir;
  FakeClock clock(localTime(2024, 3, 1, 9, 5, 3));
  ConnLog log(dir.path(), clock.logClock());
  // Fixes the mask so that the mode checked below does not depend on the shell that started the
  // test: 0666 and 0644 both come out as 0644 under it.
  const mode_t oldMask = ::umask(022);

  log.outputLog("user:alice,from:203.0.113.5:50122,out:198.51.100.7:20001,to:192.0.2.10:443");
  clock.set(localTime(2024, 3, 1, 9, 5, 4));
  // Line breaks inside a record must come out as the visible text \x0a and \x0d. The only real
  // line end is then the one that closes the record.
  log.outputLog("two\nlines\r\n");
  // An empty record still takes a line, made of the stamp and the space after it.
  log.outputLog("");
  ::umask(oldMask);

  const std::string file = dir.file("relaynode.log.2024-03-01");
  EXPECT_EQ(readFile(file),
            "[2024-03-01 09:05:03] user:alice,from:203.0.113.5:50122,out:198.51.100.7:20001,to:192.0.2.10:443\r\n"
            "[2024-03-01 09:05:04] two\\x0alines\\x0d\\x0a\r\n"
            "[2024-03-01 09:05:04] \r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ConnLog, EachRecordGoesToTheFileOfTheDayReadFirst) {
  TempDir dir;
  FakeClock clock(localTime(2024, 2, 29, 23, 59, 59));
  ConnLog log(dir.path(), clock.logClock());
  log.outputLog("before midnight");
  clock.set(localTime(2024, 3, 1, 0, 0, 1));
  log.outputLog("after midnight");
  // The day is read for the file name, the clock passes midnight, then the stamp is read.
  clock.set(localTime(2024, 2, 29, 23, 59, 59));
  // The hook runs once, between the two clock readings of a single outputLog call.
  clock.afterNextDate([&] { clock.set(localTime(2024, 3, 1, 0, 0, 0)); });
  log.outputLog("straddling");

  // The third record returns to the February file although its stamp is from March, because the
  // date read first picks the file.
  EXPECT_EQ(readFile(dir.file("relaynode.log.2024-02-29")),
            "[2024-02-29 23:59:59] before midnight\r\n"
            "[2024-03-01 00:00:00] straddling\r\n");
  EXPECT_EQ(readFile(dir.file("relaynode.log.2024-03-01")), "[2024-03-01 00:00:01] after midnight\r\n");
}

// A file removed meanwhile (by hand, or by a pass of the archiver) must not swallow the next record.
TEST(ConnLog, ARemovedFileIsMadeAnewByTheNextRecord) {
  TempDir dir;
  FakeClock clock(localTime(2024, 3, 1, 9, 5, 3));
  ConnLog log(dir.path(), clock.logClock());
  const std::string file = dir.file("relaynode.log.2024-03-01");
  log.outputLog("first");
  // A descriptor kept open from the first record would go on writing to the unlinked file, and the
  // second record would vanish with it.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  log.outputLog("second");
  log.outputLog("third");
  EXPECT_EQ(readFile(file), "[2024-03-01 09:05:03] second\r\n[2024-03-01 09:05:03] third\r\n");
}

// What the log reports, kept for the test to read.
struct Reports {
  std::vector<std::string> lines;
  // The callback keeps a pointer to this object, which therefore has to outlive the log; the tests
  // declare it first, so it is destroyed last. Lines are copied because a view may not stay valid
  // after the call.
  LogReport sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(ConnLog, AFailingRunOfRecordsIsReportedOnceAndItsEndWithTheLoss) {
  TempDir dir;
  FakeClock clock(localTime(2024, 3, 1, 9, 5, 3));
  Reports reports;
  const std::string logDir = dir.file("log");
  ConnLog log(logDir, clock.logClock(), reports.sink());

  // The log directory does not exist yet, so opening the file fails. The log must not create the
  // directory itself, and the second loss must add no second report.
  log.outputLog("lost 1");
  log.outputLog("lost 2");
  EXPECT_FALSE(std::filesystem::exists(logDir));
  ASSERT_EQ(reports.lines.size(), 1u);
  EXPECT_EQ(reports.lines[0], "Error >>> outputLog err:open " + logDir +
                                  "/relaynode.log.2024-03-01: no such file or directory; records are lost "
                                  "until writing works again");

  std::filesystem::create_directory(logDir);
  log.outputLog("kept 1");
  log.outputLog("kept 2");
  EXPECT_EQ(readFile(logDir + "/relaynode.log.2024-03-01"),
            "[2024-03-01 09:05:03] kept 1\r\n[2024-03-01 09:05:03] kept 2\r\n");
  // The first kept record ends the failing run and brings the one warning, which counts both lost
  // records. The second kept record adds nothing.
  ASSERT_EQ(reports.lines.size(), 2u);
  EXPECT_EQ(reports.lines[1], "WARN >>> outputLog works again; records lost: 2");
}

// Lowers the process's file size limit for its life; a write past it fails instead of killing us.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ kills the process by default. It has to be ignored before the limit drops, so that a
    // write past the limit returns an error.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges.
    const rlimit lowered{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Comes after the limit is restored, so that no write meets the low limit with the killing
    // handler in place.
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int);
};

TEST(ConnLog, ALineThatFitsOnlyInPartIsTakenBack) {
  TempDir dir;
  FakeClock clock(localTime(2024, 3, 1, 9, 5, 3));
  Reports reports;
  ConnLog log(dir.path(), clock.logClock(), reports.sink());
  const std::string file = dir.file("relaynode.log.2024-03-01");
  log.outputLog("first");
  const std::string first = readFile(file).value();
  {
    // Room for ten more bytes, as on a disk that fills up in the middle of a line.
    FileSizeLimit limit(first.size() + 10);
    log.outputLog("second, longer than what is left");
  }
  // The ten bytes that fit would be "[2024-03-0", the start of the stamp. The log has to cut them
  // off again, or the next record would be glued to them.
  EXPECT_EQ(readFile(file), first);
  ASSERT_EQ(reports.lines.size(), 1u);
  EXPECT_EQ(reports.lines[0], "Error >>> outputLog err:write " + file +
                                  ": file too large; records are lost until writing works again");

  log.outputLog("third");
  EXPECT_EQ(readFile(file), first + "[2024-03-01 09:05:03] third\r\n");
  ASSERT_EQ(reports.lines.size(), 2u);
  EXPECT_EQ(reports.lines[1], "WARN >>> outputLog works again; records lost: 1");
}

TEST(ConnLog, ConcurrentRecordsNeverInterleave) {
  TempDir dir;
  FakeClock clock(localTime(2024, 3, 1, 9, 5, 3));
  ConnLog log(dir.path(), clock.logClock());
  // Four writers with 250 records each make 1000 lines. The check below reads the writer's number
  // as a single digit, so there can be at most ten writers.
  constexpr int kWriters = 4;
  constexpr int kRecords = 250;
  // Long records, so a line written in pieces would be caught split by another writer's line.
  const std::string padding(3000, 'p');
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRecords; ++r) {
        std::string record = "w";
        record.append(std::to_string(w)).append("-").append(std::to_string(r)).append(padding);
        log.outputLog(record);
      }
    });
  for (std::thread& t : writers) t.join();

  const std::string content = readFile(dir.file("relaynode.log.2024-03-01")).value();
  // Holds, for each writer, the number its next line must carry. Writers may alternate in any
  // order, but one writer's records must appear in ascending order, since each outputLog call
  // returns before the next begins.
  std::vector<int> next(kWriters, 0);
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t end = content.find("\r\n", at);
    // Also catches a last line that was cut short before its line end.
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(at, end - at);
    const std::string prefix = "[2024-03-01 09:05:03] w";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line.substr(0, 40);
    const int w = line[prefix.size()] - '0';
    ASSERT_TRUE(w >= 0 && w < kWriters);
    std::string expected = "-";
    expected.append(std::to_string(next[w]++)).append(padding);
    EXPECT_EQ(line.substr(prefix.size() + 1), expected);
    at = end + 2;
  }
  // Shows that no record is missing at the end of a writer's sequence, which the checks inside the
  // loop cannot notice.
  EXPECT_EQ(next, std::vector<int>(kWriters, kRecords));
}

}  // namespace
}  // namespace runtime
