#pragma once
#include <boost/beast/http/message.hpp>

#include <string>
#include <string_view>

namespace httpproxy {

// One process-wide constant: every refusal reads these bytes, none writes them.
inline constexpr std::string_view refusalBody = "407 Proxy Authentication Required";

// The 407 answer to missing or refused credentials, made anew for each refusal: its length first, then
// Proxy-Authenticate and Proxy-Connection, which is also their order by name.
boost::beast::http::response_header<> refusalHead();

// The refusal of a tunnel exactly as it goes on the wire, body included.
std::string tunnelRefusal();

}  // namespace httpproxy
