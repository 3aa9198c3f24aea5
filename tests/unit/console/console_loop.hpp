#pragma once
#include <string>
#include <vector>

#include "console/http.hpp"

namespace consoletest {

using console::Request;
using console::Response;
namespace http = console::http;

Request makeRequest(http::verb method, std::string target, std::string cookie = {}, std::string form = {});
// The console's answers to requests handled side by side on one loop, which also keeps the session
// store's clean-up for the whole test binary.
std::vector<Response> respondAll(const std::vector<Request>& reqs);
Response respondTo(const Request& req);

// The Set-Cookie of a fresh session as the browser would send it back: "name=value".
std::string cookieFrom(const Response& res);

// Installs settings whose only change is the console password.
void useWebpass(std::string webpass);
// With webpass "s3cret": the cookie of a session logged in as a browser logs in, form and post.
std::string loggedInCookie();

}  // namespace consoletest
