#pragma once
#include <chrono>
#include <string_view>

// The node's two output streams. Lines are handed to one output thread through a bounded queue, so a
// reader that stops reading never freezes a worker: while it keeps up no line is lost; when the queue is
// full, later lines are counted instead, and one line says how many once the queue has drained. Each
// line leaves whole in one write(2), so lines never interleave.
namespace base {

// Standard error with the local "YYYY/MM/DD HH:MM:SS " prefix; a line end is added unless text has one.
// Control characters within the line are written as \xNN, so a line is always one line.
void logLine(std::string_view text);
// Standard output, no prefix; a line end is added unless text has one.
void printLine(std::string_view text);
// Waits until every queued line is written, or the limit has passed (a reader may never read again).
void flushOutput(std::chrono::milliseconds limit = std::chrono::seconds(2));
// Writes text to a descriptor at once, retrying short writes.
void writeAll(int fd, std::string_view text);

}  // namespace base
