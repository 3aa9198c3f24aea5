#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/answer.hpp"
#include "account/usermanager.hpp"

namespace account {

// What the two checks need from outside the cache rules; the live one talks to the service, tests
// put a script and a fake clock in its place. It must outlive every check that uses it.
struct CheckEnv {
  userManager& cache;
  std::function<std::int64_t()> now;  // Unix seconds
  // The authorization query.
  std::function<boost::asio::awaitable<ServiceReply>(std::string user, std::string password, std::string nodeip)>
      ask;
  // Runs for every successful answer, before the cache is consulted again.
  std::function<void(const std::string& user, const AuthAnswer&)> install;
};

// What the cache alone says of a login: yes, no (the SOCKS5 connection limit), or nullopt when only the
// service can tell. The checks below start with these, and so does whatever must not hold up a login
// the cache already answers.
std::optional<bool> cachedUserCheck(const CheckEnv& env, const std::string& user, const std::string& password,
                                    const std::string& nodeip);
std::optional<bool> cachedHttpUserChek(const CheckEnv& env, const std::string& user, const std::string& password,
                                       const std::string& nodeip);

// A check's yes or no, and whether the no was the service's own word on the password: what a throttle of
// password guessing counts, unlike a service that could not be asked or read, or the connection limit.
struct CheckOutcome {
  bool ok = false;
  bool serviceRefused = false;
};

// The SOCKS5 check: cache answer within the connection limit, otherwise the query.
boost::asio::awaitable<CheckOutcome> userCheckWith(const CheckEnv& env, std::string user, std::string password,
                                                   std::string nodeip);
// The HTTP proxy check: the same, without the connection limit.
boost::asio::awaitable<CheckOutcome> httpUserChekWith(const CheckEnv& env, std::string user, std::string password,
                                                      std::string nodeip);

}  // namespace account
