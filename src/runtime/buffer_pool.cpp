#include "runtime/buffer_pool.hpp"

#include <vector>

namespace runtime {

namespace {
constexpr std::size_t kMaxIdleBlocks = 32;
thread_local std::vector<std::unique_ptr<BufferLease::Block>> stock;
}  // namespace

BufferLease::BufferLease() {
  if (stock.empty()) {
    block_.reset(new Block);  // no zero fill: every byte is read into before it is used
    return;
  }
  block_ = std::move(stock.back());
  stock.pop_back();
}

BufferLease::~BufferLease() {
  if (stock.size() < kMaxIdleBlocks) stock.push_back(std::move(block_));
}

}  // namespace runtime
