#pragma once
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace base {

namespace asio = boost::asio;

// One io_context per worker thread. A connection lives on one worker for its whole life, so its own
// sockets and timers need no lock; other threads reach it only by posting to its executor.
class Workers {
 public:
  explicit Workers(std::size_t count);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Round-robin pick for the next accepted connection or listener.
  asio::io_context& next();
  std::size_t size() const { return contexts_.size(); }
  // Starts one thread per io_context; they run until the process ends.
  void start();

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

// The process-wide pool, one worker per core.
Workers& workers();

}  // namespace base
