#pragma once
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>

#include "base/gauges.hpp"
#include "base/output.hpp"

namespace base {

// Starts a task that owns itself, counted on its loop while it runs. Whatever escapes it is logged and
// ends that task only.
template <class Executor, class Awaitable>
void spawnTask(const Executor& ex, Awaitable&& task) {
  WorkerLoad& load = loadOf(ex);
  load.tasks.fetch_add(1, std::memory_order_relaxed);
  boost::asio::co_spawn(ex, std::forward<Awaitable>(task), [&load](std::exception_ptr e) {
    load.tasks.fetch_sub(1, std::memory_order_relaxed);
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      logLine(std::string("Error >>> task ended: ") + x.what());
    } catch (...) {
      logLine("Error >>> task ended");
    }
  });
}

}  // namespace base
