#include "base/workers.hpp"

#include <sched.h>

#include <algorithm>

#include "base/gauges.hpp"

namespace base {

namespace {

// The cores this process may run on: a node confined to some (a CPU set, taskset) runs one worker per
// core it has, not per core the machine has.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Workers::Workers(std::size_t count) {
  if (count == 0) count = 1;
  for (std::size_t i = 0; i < count; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
}

asio::io_context& Workers::next() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void Workers::start() {
  for (auto& ctx : contexts_)
    threads_.emplace_back([c = ctx.get()] {
      bindLoadThread(*c);
      for (;;) {
        c->run();  // returns only if a handler threw past its completion; keep serving
        c->restart();
      }
    });
}

Workers& workers() {
  static Workers w(usableCores());
  return w;
}

}  // namespace base
