#pragma once
#include <chrono>

namespace base {

// How long a client may take to finish its SOCKS5 negotiation or send a whole HTTP request head: 120 s.
// Tests shorten it (TestSeam::handshakeSeconds); it is no setting of the node's.
std::chrono::seconds handshakeLimit();

}  // namespace base
