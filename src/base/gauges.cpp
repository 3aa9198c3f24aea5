/*
 * Keeps load counters in a fixed table keyed by the address of the execution context. Lookups scan
 * the published slots without a lock; the mutex is taken just to add one. Slots never move or go
 * away, so the references and pointers handed out stay valid for gauges and task counts to write
 * through.
 */
#include "base/gauges.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <unistd.h>

#include <array>
#include <mutex>

namespace base {

namespace {

constexpr std::size_t kSlots = 64;

struct Slot {
  std::atomic<const void*> context{nullptr};
  WorkerLoad load;
};

// Slots are only ever added, so a reader scans the published ones without a lock.
struct Slots {
  std::array<Slot, kSlots> slots;
  std::atomic<std::size_t> used{0};
  std::mutex adding;

  WorkerLoad* find(const void* ctx, std::size_t upTo) {
    for (std::size_t i = 0; i < upTo; ++i)
      if (slots[i].context.load(std::memory_order_relaxed) == ctx) return &slots[i].load;
    return nullptr;
  }

  WorkerLoad& of(const void* ctx) {
    if (WorkerLoad* found = find(ctx, used.load(std::memory_order_acquire))) return *found;
    std::lock_guard lock(adding);
    const std::size_t n = used.load(std::memory_order_relaxed);
    // Another thread may have added the context between the first scan and the lock.
    if (WorkerLoad* found = find(ctx, n)) return *found;
    if (n == kSlots) return slots[kSlots - 1].load;
    slots[n].context.store(ctx, std::memory_order_relaxed);
    // Pairs with the acquire loads of used: a reader that sees n + 1 also sees the context stored
    // above, which is why that store may be relaxed.
    used.store(n + 1, std::memory_order_release);
    return slots[n].load;
  }
};

Slots& registry() {
  static Slots s;
  return s;
}

const void* contextOf(const asio::any_io_executor& ex) {
  return &asio::query(ex, asio::execution::context);
}

}  // namespace

WorkerLoad& loadOf(const asio::any_io_executor& ex) { return registry().of(contextOf(ex)); }

void bindLoadThread(asio::io_context& ctx) {
  // The cast to the base class yields the same address that contextOf() gets from an executor, so
  // both find one slot.
  registry().of(static_cast<const asio::execution_context*>(&ctx)).thread.store(static_cast<int>(::gettid()));
}

std::vector<const WorkerLoad*> workerLoads() {
  Slots& r = registry();
  std::vector<const WorkerLoad*> out;
  const std::size_t n = r.used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) out.push_back(&r.slots[i].load);
  return out;
}

ConnectionGauge::ConnectionGauge(const asio::any_io_executor& ex) : load_(&loadOf(ex)) {
  load_->connections.fetch_add(1, std::memory_order_relaxed);
}

// The source loses its pointer, so its destructor does not subtract the same connection again.
ConnectionGauge::ConnectionGauge(ConnectionGauge&& other) noexcept : load_(other.load_) { other.load_ = nullptr; }

ConnectionGauge::~ConnectionGauge() {
  if (load_) load_->connections.fetch_sub(1, std::memory_order_relaxed);
}

std::atomic<std::int64_t>& udpAssociations() {
  static std::atomic<std::int64_t> live{0};
  return live;
}

std::atomic<std::uint64_t>& acceptsRefused() {
  static std::atomic<std::uint64_t> refused{0};
  return refused;
}

}  // namespace base
