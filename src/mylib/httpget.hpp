#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mylib {

// One HTTP GET of an http or https URL; redirects followed up to 10; any status; the whole body.
// Every failure (connect, TLS, too many redirects, time limit, oversized body or framing) gives the
// empty text.
boost::asio::awaitable<std::string> HttpGet(std::string url);

// The time limit of HttpGet's whole query.
inline constexpr std::chrono::seconds kHttpGetTimeLimit{30};

// The same with a time limit of the caller's choice for the whole query.
boost::asio::awaitable<std::string> HttpGet(std::string url, std::chrono::steady_clock::duration timeLimit);

struct HttpAnswer {
  unsigned status = 0;
  std::string location;
  std::string body;
};

// One HTTP POST of body to an http or https URL, no redirect followed, the answer's body bounded like
// HttpGet's; nullopt for every failure.
boost::asio::awaitable<std::optional<HttpAnswer>> HttpPost(std::string url, std::string_view contentType,
                                                           std::string_view body,
                                                           std::chrono::steady_clock::duration timeLimit);

}  // namespace mylib
