#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

#include "base/gauges.hpp"
#include "net/address.hpp"

namespace socks5 {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One accepted SOCKS5 client connection, owned by its task for the task's whole life.
struct proxy {
  tcp::socket conn;
  std::string clientAddr;  // remote "ip:port"
  asio::ip::address clientIp;
  std::string localAddr;   // the node's "ip:port" the client reached
  asio::ip::address localIp;
  base::ConnectionGauge gauge{conn.get_executor()};  // until a relay takes the connection over

  explicit proxy(tcp::socket s);
  // The node IP as text: the address the client reached, without port.
  std::string nodeIp() const { return net::ipText(localIp); }
};

// The connection's negotiation, then the relay its request selects.
asio::awaitable<void> run(proxy p);

// Relays handed over by the negotiation. tcpProxy answers the request and hands both connections to a
// relay that lives on by itself; udpProxy returns when its association is over.
asio::awaitable<void> tcpProxy(proxy& p, std::string host, std::uint16_t port, std::string user);
asio::awaitable<void> udpProxy(proxy& p, std::string host, std::uint16_t port, std::string user);

}  // namespace socks5
