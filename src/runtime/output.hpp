#pragma once
#include <string_view>

// The node's two output streams. Each line leaves in one write(2), so lines of concurrent tasks never
// interleave, and nothing is buffered in user space that a kill could lose.
namespace runtime {

// Standard error with the local "YYYY/MM/DD HH:MM:SS " prefix; a line end is added unless text has one.
void logLine(std::string_view text);
// Standard output, no prefix; a line end is added unless text has one.
void printLine(std::string_view text);
// Writes text to a descriptor as it stands, retrying short writes.
void writeAll(int fd, std::string_view text);

}  // namespace runtime
