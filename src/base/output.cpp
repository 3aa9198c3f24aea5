/*
 * Passes finished lines from callers to one detached thread that does the blocking writes. The
 * thread pops one line at a time and writes it with the mutex released, so callers can go on
 * queueing meanwhile. That mutex guards the queue, its byte count, the drop count and the writing
 * flag, which flushOutput() waits on.
 */
#include "base/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/local_time.hpp"
#include "base/quote.hpp"

namespace base {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

constexpr std::size_t kMaxQueuedBytes = 1 << 20;

std::string stamped(std::string_view text) {
  std::string line = formatLocal(std::time(nullptr), "%Y/%m/%d %H:%M:%S ");
  line.append(text);
  return line;
}

class OutputQueue {
 public:
  OutputQueue() { std::thread([this] { writeForever(); }).detach(); }

  void push(int fd, std::string line) {
    std::lock_guard lock(mu_);
    // The cap counts bytes of text, not lines: a line that would cross 1 MiB is dropped, while a
    // shorter one may still fit.
    if (queuedBytes_ + line.size() > kMaxQueuedBytes) {
      ++dropped_;
      return;
    }
    queuedBytes_ += line.size();
    lines_.push_back({fd, std::move(line)});
    ready_.notify_one();
  }

  void flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    drained_.wait_for(lock, limit, [this] { return lines_.empty() && !writing_; });
  }

 private:
  struct Line {
    int fd;
    std::string text;
  };

  [[noreturn]] void writeForever() {
    std::unique_lock lock(mu_);
    for (;;) {
      ready_.wait(lock, [this] { return !lines_.empty(); });
      Line line = std::move(lines_.front());
      lines_.pop_front();
      queuedBytes_ -= line.text.size();
      // Waiting for the backlog to empty lets one line sum up the stall. The notice bypasses the
      // cap and is written on the next pass.
      if (lines_.empty() && dropped_ > 0) {
        lines_.push_back({STDERR_FILENO, stamped("WARN >>> output stalled: " + std::to_string(dropped_) +
                                                 " lines dropped\n")});
        queuedBytes_ += lines_.back().text.size();
        dropped_ = 0;
      }
      // Set before unlocking, since the popped line is no longer in lines_ and flush() would
      // otherwise return before it is written.
      writing_ = true;
      lock.unlock();
      writeAll(line.fd, line.text);
      lock.lock();
      writing_ = false;
      if (lines_.empty()) drained_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::deque<Line> lines_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool writing_ = false;
};

// Never destroyed: its thread may be blocked in a write when the process ends.
OutputQueue& output() {
  static OutputQueue* queue = new OutputQueue;
  return *queue;
}

void queueLine(int fd, std::string line) {
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  output().push(fd, std::move(line));
}

}  // namespace

// One event is one line: names, user ids and URLs that clients chose are part of many lines.
void logLine(std::string_view text) {
  // Removed first, or oneLine() would turn the final line end into \x0a; queueLine() puts it back.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  queueLine(STDERR_FILENO, stamped(oneLine(text)));
}

void printLine(std::string_view text) { queueLine(STDOUT_FILENO, std::string(text)); }

void flushOutput(std::chrono::milliseconds limit) { output().flush(limit); }

}  // namespace base
