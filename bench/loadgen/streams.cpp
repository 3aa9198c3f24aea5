/*
 * Moves bulk data one way over a socket until an error or end of stream, either sending or
 * counting.
 */
#include "streams.hpp"

#include <vector>

namespace loadgen {
namespace {

constexpr std::size_t chunk = 128 * 1024;

// One buffer serves all senders, since it is only read.
const std::vector<char>& zeros() {
  static const std::vector<char> z(chunk);
  return z;
}

}  // namespace

awaitable<void> pour(tcp::socket& s) {
  for (;;)
    if (auto [ec, n] = co_await s.async_write_some(asio::buffer(zeros()), tok); ec) co_return;
}

awaitable<void> drain(tcp::socket& s, Meter& meter) {
  std::vector<char> buf(chunk);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), tok);
    if (ec) co_return;
    meter.add(n);
  }
}

}  // namespace loadgen
