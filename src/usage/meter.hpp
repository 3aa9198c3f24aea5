#pragma once
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "usage/service.hpp"

namespace usage {

struct Account;
class Books;

// The bytes of one relay, tunnel, association or request, counted by the one thread that moves them.
// The sampler reads them from another thread, so they are atomics, but each is only ever loaded and
// stored by its writer (no locked instruction on the relay path); the books fold them into the account
// every few seconds and once more when the meter goes.
class Meter {
 public:
  Meter(const std::string& user, Service service);  // in the node's books
  Meter(Books& books, const std::string& user, Service service);
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  ~Meter();

  void up(std::uint64_t n) { up_.store(up_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  void down(std::uint64_t n) { down_.store(down_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

  // How the relay that owns the meter is cut when its account runs out of quota: cut runs on ex, the
  // relay's own executor, and only while the meter still counts. Set it before the relay starts.
  void cutWith(boost::asio::any_io_executor ex, std::function<void()> cut) {
    cutOn_ = std::move(ex);
    cut_ = std::move(cut);
  }

 private:
  friend class Books;
  Flow read() const { return {up_.load(std::memory_order_relaxed), down_.load(std::memory_order_relaxed)}; }

  std::atomic<std::uint64_t> up_{0};
  std::atomic<std::uint64_t> down_{0};
  Books& books_;
  const Service service_;
  Account* account_;  // the books' entry, kept while this meter lives
  Flow folded_;       // what the books have taken of it so far; under their lock
  std::uint64_t serial_ = 0;  // tells this meter from a later one at the same address
  boost::asio::any_io_executor cutOn_;
  std::function<void()> cut_;
};

}  // namespace usage
