#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace httpproxy {

// "[%03d] INFO: " or "[%03d] WARN: " and the message; the number is the request counter modulo 256.
std::string engineLine(std::uint64_t counter, std::string_view level, std::string_view message);

// The engine's logger: one line per call on standard error (after the usual date-time prefix), INFO
// only when verbose.
class EngineLog {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit EngineLog(bool verbose, Sink sink = defaultSink());
  // A tunnel keeps a copy for its WARN lines after its engine is gone.
  EngineLog(const EngineLog& other);
  EngineLog& operator=(const EngineLog&) = delete;

  // Counts the request the engine is about to handle.
  void countRequest() { counter_.fetch_add(1, std::memory_order_relaxed); }
  void info(std::string_view message) const;
  void warn(std::string_view message) const;

 private:
  static Sink defaultSink();

  bool verbose_;
  Sink sink_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace httpproxy
