#pragma once
// One io_context on a thread of its own: the generator's clients and its servers each get one,
// so neither side starves the other on the two shared cores.
#include "common.hpp"

#include <thread>

namespace loadgen {

class Worker {
 public:
  Worker() : guard_(asio::make_work_guard(ctx_)), thread_([this] { ctx_.run(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    ctx_.stop();
    thread_.join();
  }
  asio::io_context& ctx() { return ctx_; }

 private:
  asio::io_context ctx_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace loadgen
