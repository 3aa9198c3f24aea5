/*
 * Recycles copy buffers through a per-thread stock, last in, first out, allocating only when it is
 * empty.
 */
#include "relay/buffer_pool.hpp"

#include <vector>

namespace relay {

namespace {
constexpr std::size_t kMaxIdleBuffers = 16;
thread_local std::vector<std::unique_ptr<Buffer>> bufferStock;
}  // namespace

std::unique_ptr<Buffer> takeBuffer() {
  if (bufferStock.empty()) return std::make_unique_for_overwrite<Buffer>();
  auto b = std::move(bufferStock.back());
  bufferStock.pop_back();
  return b;
}

void giveBuffer(std::unique_ptr<Buffer> buffer) {
  // Null is ignored; a buffer beyond the limit is freed on return.
  if (buffer && bufferStock.size() < kMaxIdleBuffers) bufferStock.push_back(std::move(buffer));
}

}  // namespace relay
