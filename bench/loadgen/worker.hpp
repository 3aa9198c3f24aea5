#pragma once
// One io_context on a thread of its own: the generator's clients and its servers each get one,
// so neither side starves the other on the two shared cores.
#include "common.hpp"
#include "options.hpp"
#include "wait.hpp"

#include <atomic>
#include <chrono>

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

// Runs o.clients clients, client(end) each, on a worker of their own until end, o.seconds from now;
// each counts itself in finished when it stops. False when some had not stopped in time.
template <class Client>
bool runTimedClients(const Options& o, const std::atomic<int>& finished, Client client) {
  Worker clients;
  const auto end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (int i = 0; i < o.clients; ++i) asio::co_spawn(clients.ctx(), client(end), asio::detached);
  return waitFor([&] { return finished == o.clients; }, o.seconds + o.timeoutSeconds + 1);
}

}  // namespace loadgen
