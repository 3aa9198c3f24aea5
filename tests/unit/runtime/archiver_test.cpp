#include "runtime/archiver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "fake_clock.hpp"
#include "temp_dir.hpp"
#include "zip_readers.hpp"

namespace runtime {
namespace {

using test::FakeClock;
using test::localTime;
using test::readFile;
using test::TempDir;
using test::writeFile;

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PreviousDay, StepsBackOneCalendarDay) {
  const struct {
    const char* tz;
    int y, mo, d, h, mi;
    const char* expected;
  } cases[] = {
      {"UTC", 2024, 3, 1, 0, 0, "2024-02-29"},
      {"UTC", 2023, 3, 1, 12, 0, "2023-02-28"},
      {"UTC", 2024, 1, 1, 23, 59, "2023-12-31"},
      {"UTC", 2024, 7, 15, 8, 30, "2024-07-14"},
      // The day before is 23 hours long: 24 hours back would land two dates earlier.
      {"Europe/Berlin", 2024, 4, 1, 0, 30, "2024-03-31"},
      // Same clock time on the day before does not exist (the hour skipped by the change).
      {"Europe/Berlin", 2024, 4, 1, 2, 30, "2024-03-31"},
      {"Europe/Berlin", 2024, 10, 28, 0, 30, "2024-10-27"},
      {"America/New_York", 2024, 3, 11, 0, 15, "2024-03-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " -> " + c.expected);
    const ScopedTimeZone zone(c.tz);
    EXPECT_EQ(previousDay(localTime(c.y, c.mo, c.d, c.h, c.mi, 0)), c.expected);
  }
}

class ArchivePass : public testing::Test {
 protected:
  std::string logOf(const char* date) const { return dir.file(std::string("relaynode.log.") + date); }
  std::string zipOf(const char* date) const { return logOf(date) + ".zip"; }

  // The day's archive as python reads it: its one entry must be the day's log, named with its path.
  std::optional<std::string> archivedLog(const char* date) const {
    const auto entries = test::readWithPython(zipOf(date));
    if (!entries || entries->size() != 1 || entries->front().name != logOf(date)) return std::nullopt;
    return entries->front().content;
  }

  TempDir dir;
  FakeClock clock{localTime(2024, 3, 1, 0, 0, 30)};
  ConnLog log{dir.path(), clock.logClock()};
};

TEST_F(ArchivePass, PacksYesterdaysLogRemovesItAndLeavesToday) {
  writeFile(logOf("2024-02-29"), "[2024-02-29 10:00:00] a\r\n[2024-02-29 23:59:59] b\r\n");
  writeFile(logOf("2024-03-01"), "[2024-03-01 00:00:10] c\r\n");
  writeFile(logOf("2024-02-28"), "[2024-02-28 10:00:00] too old\r\n");

  archivePass(log);
  EXPECT_EQ(archivedLog("2024-02-29"), "[2024-02-29 10:00:00] a\r\n[2024-02-29 23:59:59] b\r\n");
  EXPECT_FALSE(std::filesystem::exists(logOf("2024-02-29")));
  EXPECT_EQ(readFile(logOf("2024-03-01")), "[2024-03-01 00:00:10] c\r\n");
  EXPECT_FALSE(std::filesystem::exists(zipOf("2024-03-01")));
  EXPECT_EQ(readFile(logOf("2024-02-28")), "[2024-02-28 10:00:00] too old\r\n");
  EXPECT_FALSE(std::filesystem::exists(zipOf("2024-02-28")));

  // The passes that follow find no source and leave the archive as it is.
  const auto archive = readFile(zipOf("2024-02-29"));
  clock.set(localTime(2024, 3, 1, 0, 1, 30));
  archivePass(log);
  EXPECT_EQ(readFile(zipOf("2024-02-29")), archive);
}

TEST_F(ArchivePass, MissingLogLeavesAnExistingArchiveUntouched) {
  writeFile(zipOf("2024-02-29"), "not even a zip");
  archivePass(log);
  EXPECT_EQ(readFile(zipOf("2024-02-29")), "not even a zip");
}

TEST_F(ArchivePass, FailureKeepsTheLogAndALaterPassRewritesTheArchive) {
  const std::string content = "[2024-02-29 10:00:00] a\r\n";
  writeFile(logOf("2024-02-29"), content);
  std::filesystem::create_directory(zipOf("2024-02-29"));  // the archive cannot be created
  archivePass(log);
  EXPECT_EQ(readFile(logOf("2024-02-29")), content);

  // An earlier attempt left a partial archive; the next pass truncates and rewrites it.
  std::filesystem::remove(zipOf("2024-02-29"));
  writeFile(zipOf("2024-02-29"), std::string(100000, 'x'));
  clock.set(localTime(2024, 3, 1, 23, 59, 0));
  archivePass(log);
  EXPECT_EQ(archivedLog("2024-02-29"), content);
  EXPECT_FALSE(std::filesystem::exists(logOf("2024-02-29")));
}

// A writer read the old day just before midnight and is stopped before opening the file while the
// first pass of the new day runs. Whatever the interleaving, its record must reach the archive and the
// day's plain file must not come back.
// The log directory may be writable by others: a link planted where a log or an archive is to be made
// must never make the node (running as root) write or truncate the file it points to.
TEST_F(ArchivePass, LinksPlantedForTheLogOrTheArchiveAreNotFollowed) {
  const std::string victim = dir.file("victim");
  writeFile(victim, "precious");
  std::filesystem::create_symlink(victim, logOf("2024-03-01"));
  log.outputLog("user:mallory");
  EXPECT_EQ(readFile(victim), "precious");

  writeFile(logOf("2024-02-29"), "[2024-02-29 10:00:00] a\r\n");
  std::filesystem::create_symlink(victim, zipOf("2024-02-29"));
  archivePass(log);
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_TRUE(std::filesystem::exists(logOf("2024-02-29")));  // not packed, so kept for a later pass
}

TEST_F(ArchivePass, LateWriterOfTheOldDayLosesNoRecord) {
  clock.set(localTime(2024, 2, 29, 23, 59, 58));
  log.outputLog("early");

  std::promise<void> dayRead;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  clock.afterNextDate([&] {
    dayRead.set_value();
    released.wait();
  });
  std::thread writer([&] { log.outputLog("late"); });
  dayRead.get_future().wait();

  clock.set(localTime(2024, 3, 1, 0, 0, 30));
  auto pass = std::async(std::launch::async, [&] { archivePass(log); });
  // Without the day lock the pass would finish here, with the writer still held.
  const bool passedTheHeldWriter = pass.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  release.set_value();
  writer.join();
  pass.get();

  EXPECT_FALSE(passedTheHeldWriter);
  EXPECT_EQ(archivedLog("2024-02-29"), "[2024-02-29 23:59:58] early\r\n[2024-03-01 00:00:30] late\r\n");
  EXPECT_FALSE(std::filesystem::exists(logOf("2024-02-29")));

  // Writers after the pass read the new day; the next pass keeps the archive as it is.
  log.outputLog("next");
  const auto archive = readFile(zipOf("2024-02-29"));
  clock.set(localTime(2024, 3, 1, 0, 1, 30));
  archivePass(log);
  EXPECT_EQ(readFile(zipOf("2024-02-29")), archive);
  EXPECT_EQ(readFile(logOf("2024-03-01")), "[2024-03-01 00:00:30] next\r\n");
}

}  // namespace
}  // namespace runtime
