#pragma once
#include <ctime>
#include <string>

#include "runtime/connlog.hpp"

namespace runtime {

// Local date "YYYY-MM-DD" of the same clock time one calendar day before `now`.
std::string previousDay(std::time_t now);
// Packs the previous day's file of `log` into "<file>.zip" and removes the file once the archive is
// complete. Silent: a missing file is the usual case, and a failure is retried by the next pass.
void archivePass(ConnLog& log);
// The node's archiver: a pass at once, then one a minute, until the node hands over to a successor,
// which archives from then on. Blocks its thread; give it its own.
void compressLogFile();
void stopArchiving();

}  // namespace runtime
