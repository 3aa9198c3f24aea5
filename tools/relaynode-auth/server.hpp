#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service.hpp"

namespace authsvc {

// Accepts until the acceptor closes; each connection is a task of its own on the acceptor's executor.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, Service& service);

}  // namespace authsvc
