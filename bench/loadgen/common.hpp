#pragma once
// Names every part of the load generator uses.
#include <boost/asio.hpp>

#include <chrono>

namespace loadgen {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Failures are ordinary return values: end of stream and resets are expected in every run.
inline constexpr auto tok = asio::as_tuple(asio::use_awaitable);

inline double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace loadgen
