#pragma once
#include <boost/asio/ip/address.hpp>

#include "net/address.hpp"

namespace authsvc {

// True for 127.0.0.0/8 and ::1, also when an IPv4 peer arrives v4-mapped on a dual-stack socket.
inline bool isLoopback(const boost::asio::ip::address& a) { return net::unmapped(a).is_loopback(); }

}  // namespace authsvc
