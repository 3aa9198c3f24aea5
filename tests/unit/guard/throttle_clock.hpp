#pragma once
// What the throttle's tests share: a start far from the clock's zero, and client keys from text.
#include <boost/asio/ip/address.hpp>

#include <chrono>

#include "guard/client_key.hpp"
#include "guard/throttle.hpp"

namespace throttle_clock {

inline const guard::Clock::time_point t0 = guard::Clock::time_point{} + std::chrono::hours(1000);

inline guard::ClientKey key(const char* ip) { return guard::clientKey(boost::asio::ip::make_address(ip)); }

}  // namespace throttle_clock
