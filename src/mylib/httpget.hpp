#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace mylib {

// One HTTP GET of an http or https URL; redirects followed up to 10; any status; the whole body.
// Every failure (connect, TLS, too many redirects, time limit, oversized body or framing) gives the
// empty text.
boost::asio::awaitable<std::string> HttpGet(std::string url);

// The time limit of HttpGet's whole query.
inline constexpr std::chrono::seconds kHttpGetTimeLimit{30};

// The same with a time limit of the caller's choice for the whole query.
boost::asio::awaitable<std::string> HttpGet(std::string url, std::chrono::steady_clock::duration timeLimit);

}  // namespace mylib
