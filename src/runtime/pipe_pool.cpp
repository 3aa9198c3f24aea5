#include "runtime/pipe_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace runtime {

namespace {

constexpr std::size_t kMaxIdlePipes = 64;

struct PipeStock {
  std::vector<Pipe> free;
  ~PipeStock() {
    for (Pipe& p : free) ::close(p.r), ::close(p.w);
  }
};

thread_local PipeStock stock;

}  // namespace

PipeLease::PipeLease() {
  if (!stock.free.empty()) {
    pipe_ = stock.free.back();
    stock.free.pop_back();
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) pipe_ = Pipe{fds[0], fds[1], 0};
}

PipeLease::~PipeLease() {
  if (pipe_.r < 0) return;
  // A pipe with bytes left in it belongs to a broken transfer; it must not carry them into another.
  if (pipe_.held == 0 && stock.free.size() < kMaxIdlePipes) {
    stock.free.push_back(pipe_);
    return;
  }
  ::close(pipe_.r);
  ::close(pipe_.w);
}

}  // namespace runtime
