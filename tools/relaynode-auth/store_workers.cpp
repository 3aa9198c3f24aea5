/*
 * Starts one thread per store, each noting its store in a thread-local pointer before serving the
 * shared queue of jobs.
 */
#include "store_workers.hpp"

namespace authsvc {
namespace {

thread_local store::AccountStore* currentStore = nullptr;

}  // namespace

StoreWorkers::StoreWorkers(std::vector<std::unique_ptr<store::AccountStore>> stores)
    : context_(static_cast<int>(stores.size())), work_(context_.get_executor()), stores_(std::move(stores)) {
  for (auto& s : stores_)
    threads_.emplace_back([this, store = s.get()] {
      currentStore = store;
      context_.run();
    });
}

StoreWorkers::~StoreWorkers() {
  work_.reset();
  // Jobs still queued are dropped; one already running finishes before join returns.
  context_.stop();
  for (auto& t : threads_) t.join();
}

store::AccountStore& StoreWorkers::threadStore() { return *currentStore; }

}  // namespace authsvc
