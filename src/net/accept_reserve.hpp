#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace net {

enum class AcceptFailure { retry, fatal };

// Takes this thread's reserve descriptor if it holds none and a descriptor is free. An accept loop calls
// it before its first accept and after each one: when threads refuse at once, one may take the slot
// another freed, and the one left without a reserve takes it back as soon as descriptors are free again.
void holdAcceptReserve();

// What an accept failure calls for. Out of descriptors or memory, the client at the head of the backlog
// would be offered again at once and forever: it is accepted with a descriptor kept in reserve for just
// this and closed at once, and the loop pauses 50 ms so that closing relays can give descriptors back.
// A closed acceptor is fatal; anything else is retried.
boost::asio::awaitable<AcceptFailure> refuseWhenExhausted(boost::asio::ip::tcp::acceptor& acceptor,
                                                          const boost::system::error_code& ec);

}  // namespace net
