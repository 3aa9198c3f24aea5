#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace socks5 {

using tcp = boost::asio::ip::tcp;

// A dial result: the connection, or the words of its failure.
struct rst {
  std::optional<tcp::socket> tcn;
  std::string error;
};

// Connects from local (port chosen by the kernel at connect time) to remote within limit; running out
// gives "connect timeout" and the late connection is closed, never handed to anyone.
boost::asio::awaitable<rst> TcpDial(std::optional<boost::asio::ip::address> local, tcp::endpoint remote,
                                    std::chrono::milliseconds limit);

}  // namespace socks5
