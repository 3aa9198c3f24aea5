#include "relay/pipe_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace relay {

namespace {

constexpr std::size_t kMaxIdlePipes = 64;

std::atomic<std::int64_t> stocked{0};  // over all threads' stocks

struct PipeStock {
  std::vector<Pipe> free;
  ~PipeStock() {
    for (Pipe& p : free) ::close(p.r), ::close(p.w);
    stocked.fetch_sub(static_cast<std::int64_t>(free.size()), std::memory_order_relaxed);
  }
};

thread_local PipeStock stock;

}  // namespace

Pipe takePipe() {
  if (!stock.free.empty()) {
    Pipe p = stock.free.back();
    stock.free.pop_back();
    stocked.fetch_sub(1, std::memory_order_relaxed);
    return p;
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
  return Pipe{fds[0], fds[1]};
}

void givePipe(Pipe& p, std::size_t leftover) {
  if (!p) return;
  if (leftover == 0 && stock.free.size() < kMaxIdlePipes) {
    stock.free.push_back(p);
    stocked.fetch_add(1, std::memory_order_relaxed);
  } else {
    ::close(p.r);
    ::close(p.w);
  }
  p = Pipe{};
}

std::int64_t stockedPipes() { return stocked.load(std::memory_order_relaxed); }

}  // namespace relay
