#pragma once
#include <boost/asio/awaitable.hpp>

#include "console/http.hpp"

// Each diagnostics page on its own; pages.cpp gives them their paths.
namespace console::diagnostics {

Response memoryPage(const Request& req);
Response threadsPage(const Request& req);
Response descriptorsPage(const Request& req);
Response registriesPage(const Request& req);
// The top accounts by traffic and charts of the last hour's traffic and live relays, drawn here.
Response usagePage(const Request& req);
// The command line, one argument a line, the secrets masked; the profile viewers read the program's
// path from its first line.
Response commandLinePage(const Request& req);
// A CPU profile over ?seconds=N (default 30, at most 60) in the profiler's own format, which the viewers
// read; the wait ends early when the request is cancelled (its client went away).
boost::asio::awaitable<Response> cpuProfilePage(const Request& req);
// The viewers' symbol lookup: GET tells how many symbols there are, POST maps "0xADDR+0xADDR..." to
// one "0xADDR<tab>name" line each.
Response symbolPage(const Request& req);

}  // namespace console::diagnostics
