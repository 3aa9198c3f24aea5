/*
 * Keeps drained pipes in per-thread stocks for reuse, so most of the work needs no lock. Only the
 * total count is shared between threads, as an atomic.
 */
#include "relay/pipe_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace relay {

namespace {

constexpr std::size_t kMaxIdlePipes = 64;

// Relaxed order is enough, as no other data is published through this count.
std::atomic<std::int64_t> stocked{0};  // over all threads' stocks

struct PipeStock {
  std::vector<Pipe> free;
  // Runs at thread exit, closing that thread's idle pipes and taking them off the total.
  ~PipeStock() {
    for (Pipe& p : free) ::close(p.r), ::close(p.w);
    stocked.fetch_sub(static_cast<std::int64_t>(free.size()), std::memory_order_relaxed);
  }
};

thread_local PipeStock pipeStock;

// A pipe the system will not grow (its user over the pipe quota) stays as it is and still serves.
void grow(Pipe& p, std::size_t size) {
  if (p.size >= size) return;
  const int got = ::fcntl(p.w, F_SETPIPE_SZ, static_cast<int>(size));
  // The call returns the capacity really set, which may exceed the request; kept with the pipe, it
  // spares later takes the call.
  if (got > 0) p.size = static_cast<std::size_t>(got);
}

}  // namespace

Pipe takePipe(std::size_t size) {
  Pipe p;
  if (!pipeStock.free.empty()) {
    p = pipeStock.free.back();
    pipeStock.free.pop_back();
    stocked.fetch_sub(1, std::memory_order_relaxed);
  } else {
    int fds[2];
    // An empty Pipe tests false, which sends Carrier to its buffer.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
    p = Pipe{fds[0], fds[1], static_cast<std::size_t>(::fcntl(fds[1], F_GETPIPE_SZ))};
  }
  grow(p, size);
  return p;
}

void givePipe(Pipe& p, std::size_t leftover) {
  if (!p) return;
  if (leftover == 0 && pipeStock.free.size() < kMaxIdlePipes) {
    pipeStock.free.push_back(p);
    stocked.fetch_add(1, std::memory_order_relaxed);
  } else {
    ::close(p.r);
    ::close(p.w);
  }
  p = Pipe{};
}

std::int64_t stockedPipes() { return stocked.load(std::memory_order_relaxed); }

}  // namespace relay
