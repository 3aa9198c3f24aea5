#include "relay/pipe_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace relay {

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

Pipe takePipe() {
  if (!stock.free.empty()) {
    Pipe p = stock.free.back();
    stock.free.pop_back();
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
  } else {
    ::close(p.r);
    ::close(p.w);
  }
  p = Pipe{};
}

}  // namespace relay
