#pragma once
// The two ends of a bulk transfer, shared by the clients and the target server.
#include "meter.hpp"

namespace loadgen {

// Writes zeros until the peer goes away.
awaitable<void> pour(tcp::socket& s);
// Reads and counts until the peer goes away.
awaitable<void> drain(tcp::socket& s, Meter& meter);

}  // namespace loadgen
