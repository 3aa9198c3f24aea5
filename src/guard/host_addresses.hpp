#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <functional>
#include <vector>

namespace guard {

// Every address of the host's interfaces now, down or up.
std::vector<boost::asio::ip::address> interfaceAddresses();

// Calls changed once when it is listening, and again after every burst of address changes the
// kernel announces, for as long as the caller's io_context runs. Returns at once when the kernel's
// announcements cannot be had.
boost::asio::awaitable<void> watchAddressChanges(std::function<void()> changed);

}  // namespace guard
