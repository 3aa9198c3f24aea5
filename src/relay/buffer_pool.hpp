#pragma once
#include <array>
#include <cstddef>
#include <memory>

namespace relay {

// A copy buffer for a direction that could not get a pipe.
using Buffer = std::array<char, 64 * 1024>;

// Buffers are taken only while a direction holds bytes, so an idle relay holds none. One stock per
// worker thread: no lock.
std::unique_ptr<Buffer> takeBuffer();
void giveBuffer(std::unique_ptr<Buffer> buffer);

}  // namespace relay
