#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace limiter {
class RateLimiter;
}

namespace socks5 {

using tcp = boost::asio::ip::tcp;

// Moves bytes from one connection to the other until a read meets the end of the stream or fails, or
// a write fails. With a limiter, each read takes at most 32768 bytes and is paced before it is written.
boost::asio::awaitable<void> copyStream(tcp::socket& from, tcp::socket& to,
                                        std::shared_ptr<limiter::RateLimiter> pace);

}  // namespace socks5
