#pragma once
#include <boost/asio/ip/address.hpp>

namespace authsvc {

// True for 127.0.0.0/8 and ::1, also when an IPv4 peer arrives v4-mapped on a dual-stack socket.
inline bool isLoopback(const boost::asio::ip::address& a) {
  namespace ip = boost::asio::ip;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}

}  // namespace authsvc
