#include "store_workers.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/spawn.hpp"
#include "store/location.hpp"

namespace authsvc {
namespace {

namespace asio = boost::asio;

std::vector<std::unique_ptr<store::AccountStore>> memoryStores(std::size_t n) {
  std::vector<std::unique_ptr<store::AccountStore>> stores;
  for (std::size_t i = 0; i < n; ++i) stores.push_back(std::move(*store::Location::memory().open().value));
  return stores;
}

// Jobs wait here until all have arrived; true only if they were all in at once within the time limit.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  bool arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  const int expected_;
};

TEST(StoreWorkers, JobsRunSideBySideOnTheirOwnStoresAndResumeOnTheCallersThread) {
  constexpr int threads = 3;
  StoreWorkers workers(memoryStores(threads));
  asio::io_context io(1);
  Gate gate(threads);
  std::set<store::AccountStore*> stores;
  int together = 0;
  int resumedHere = 0;
  const auto here = std::this_thread::get_id();  // io runs here
  for (int i = 0; i < threads; ++i)
    base::spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> {
      auto meet = [&gate, label = std::string(40, 'x')](store::AccountStore& s) {
        return std::pair(gate.arriveAndWait() && label.size() == 40, &s);
      };
      const auto [met, store] = co_await workers.run(std::move(meet));
      together += met;
      stores.insert(store);
      resumedHere += std::this_thread::get_id() == here;
    });
  io.run_for(std::chrono::seconds(15));
  EXPECT_EQ(together, threads);  // no job waited behind another
  EXPECT_EQ(stores.size(), std::size_t(threads));
  EXPECT_EQ(resumedHere, threads);
}

}  // namespace
}  // namespace authsvc
