#pragma once
#include <array>
#include <cstddef>
#include <memory>

namespace runtime {

// A copy buffer taken only while bytes move, from a per-worker stock, so idle relays hold none and
// busy ones do not allocate per read.
class BufferLease {
 public:
  static constexpr std::size_t kSize = 64 * 1024;
  using Block = std::array<unsigned char, kSize>;

  BufferLease();
  ~BufferLease();
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;

  unsigned char* data() { return block_->data(); }

 private:
  std::unique_ptr<Block> block_;
};

}  // namespace runtime
