#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace mylib {

// One HTTP GET of an http or https URL; redirects followed up to 10; any status; the whole body.
// Every failure (connect, TLS, too many redirects, time limit, oversized body) gives the empty text.
boost::asio::awaitable<std::string> HttpGet(std::string url);

// The same with a time limit of the caller's choice for the whole query (HttpGet uses 30 s).
boost::asio::awaitable<std::string> HttpGet(std::string url, std::chrono::steady_clock::duration timeLimit);

}  // namespace mylib
