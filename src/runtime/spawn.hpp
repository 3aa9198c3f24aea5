#pragma once
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>

#include "runtime/output.hpp"

namespace runtime {

// Starts a task that owns itself. Whatever escapes it is logged and ends that task only.
template <class Executor, class Awaitable>
void spawnTask(const Executor& ex, Awaitable&& task) {
  boost::asio::co_spawn(ex, std::forward<Awaitable>(task), [](std::exception_ptr e) {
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

}  // namespace runtime
