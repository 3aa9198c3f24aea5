#pragma once
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "console/http.hpp"

// The diagnostics pages. Like every route but the login page they are served to a logged-in session
// only; none of them shows webpass or authkey.
namespace console::diagnostics {

inline constexpr std::string_view kPrefix = "/diag/";

using Serve = boost::asio::awaitable<Response> (*)(const Request&);
// The page at path, or null when path names none.
Serve find(std::string_view path);

}  // namespace console::diagnostics
