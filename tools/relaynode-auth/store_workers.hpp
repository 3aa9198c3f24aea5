#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "store/account_store.hpp"

namespace authsvc {

// Threads that own one database connection each and do the blocking database work, so the thread serving
// HTTP never waits for a database. A job goes to whichever thread is free, so a login does not queue behind
// another login's round trip while a connection is idle.
class StoreWorkers {
 public:
  explicit StoreWorkers(std::vector<std::unique_ptr<store::AccountStore>> stores);
  StoreWorkers(const StoreWorkers&) = delete;
  StoreWorkers& operator=(const StoreWorkers&) = delete;
  ~StoreWorkers();

  // Runs job(store) on a worker thread; the awaiting coroutine resumes on its own executor with the result,
  // or with what the job threw. Name the job before the co_await: g++ 12 copies a lambda (or aggregate)
  // built inside a co_await expression bit by bit, and a captured string then points into the old copy.
  template <class Job>
  auto run(Job job) {
    using Result = std::invoke_result_t<Job&, store::AccountStore&>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
        [this, job = std::move(job)](auto handler) mutable {
          auto caller = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
          boost::asio::post(context_, [handler = std::move(handler), caller = std::move(caller),
                                       job = std::move(job)]() mutable {
            std::exception_ptr failure;
            Result result{};
            try {
              result = job(threadStore());
            } catch (...) {
              failure = std::current_exception();
            }
            boost::asio::post(caller.get_executor(), [handler = std::move(handler), failure,
                                                      result = std::move(result)]() mutable {
              std::move(handler)(failure, std::move(result));
            });
          });
        },
        boost::asio::use_awaitable);
  }

 private:
  // The store of the worker thread running the caller.
  static store::AccountStore& threadStore();

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::unique_ptr<store::AccountStore>> stores_;
  std::vector<std::thread> threads_;
};

}  // namespace authsvc
