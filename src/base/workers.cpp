#include "base/workers.hpp"

#include "base/gauges.hpp"

namespace base {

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
  static Workers w(std::max(1u, std::thread::hardware_concurrency()));
  return w;
}

}  // namespace base
