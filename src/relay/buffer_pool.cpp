#include "relay/buffer_pool.hpp"

#include <vector>

namespace relay {

namespace {
constexpr std::size_t kMaxIdleBuffers = 16;
thread_local std::vector<std::unique_ptr<Buffer>> stock;
}  // namespace

std::unique_ptr<Buffer> takeBuffer() {
  if (stock.empty()) return std::make_unique<Buffer>();
  auto b = std::move(stock.back());
  stock.pop_back();
  return b;
}

void giveBuffer(std::unique_ptr<Buffer> buffer) {
  if (buffer && stock.size() < kMaxIdleBuffers) stock.push_back(std::move(buffer));
}

}  // namespace relay
