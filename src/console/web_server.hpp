#pragma once
#include <boost/asio/awaitable.hpp>

namespace console {

// The console task (webServer): its start line, then HTTP on webman for good. If listening fails it
// prints the ListenAndServe line and ends alone; the node serves on without a console.
boost::asio::awaitable<void> webServer();

}  // namespace console
