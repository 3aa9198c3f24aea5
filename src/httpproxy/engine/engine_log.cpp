/*
 * Formats numbered log lines and hands them to a sink; info lines pass only when verbose, warnings
 * regardless.
 */
#include "httpproxy/engine/engine_log.hpp"

#include <cstdio>

#include "base/output.hpp"

namespace httpproxy {

std::string engineLine(std::uint64_t counter, std::string_view level, std::string_view message) {
  // The counter wraps at 256, so 257 prints as "[001] ": six characters and the terminator, which
  // fit in eight.
  char number[8];
  std::snprintf(number, sizeof number, "[%03u] ", unsigned(counter % 256));
  std::string line(number);
  line.append(level).append(": ").append(message);
  return line;
}

EngineLog::EngineLog(bool verbose, Sink sink) : verbose_(verbose), sink_(std::move(sink)) {}

// Atomics cannot be copied, so the count is loaded by value; afterwards each copy counts on its
// own.
EngineLog::EngineLog(const EngineLog& other)
    : verbose_(other.verbose_), sink_(other.sink_), counter_(other.counter_.load(std::memory_order_relaxed)) {}

EngineLog::Sink EngineLog::defaultSink() { return [](std::string_view line) { base::logLine(line); }; }

void EngineLog::info(std::string_view message) const {
  if (verbose_) sink_(engineLine(counter_.load(std::memory_order_relaxed), "INFO", message));
}

void EngineLog::warn(std::string_view message) const {
  sink_(engineLine(counter_.load(std::memory_order_relaxed), "WARN", message));
}

}  // namespace httpproxy
