#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

// The completion token of every coroutine in the node: end of stream, a reset or a cancellation come back
// as an error code beside the result, never as an exception.
inline constexpr auto useTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace base
