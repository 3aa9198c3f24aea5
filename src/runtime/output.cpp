/*
 * Sends text straight to a descriptor with write(2). logLine and printLine assemble the complete
 * line, newline included, before writeAll sees it, so one call normally carries it all.
 */
#include "runtime/output.hpp"

#include <cerrno>
#include <ctime>
#include <string>
#include <unistd.h>

#include "mylib/datetime.hpp"

namespace runtime {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other error drops the rest of the text without telling the caller.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {
void writeLine(int fd, std::string line) {
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  writeAll(fd, line);
}
}  // namespace

void logLine(std::string_view text) {
  std::string line = mylib::formatLocal(std::time(nullptr), "%Y/%m/%d %H:%M:%S ");
  line.append(text);
  writeLine(STDERR_FILENO, std::move(line));
}

void printLine(std::string_view text) { writeLine(STDOUT_FILENO, std::string(text)); }

}  // namespace runtime
