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
  // The authorization query; nullopt for any failure or refusal.
  std::function<boost::asio::awaitable<std::optional<AuthAnswer>>(std::string user, std::string password,
                                                                  std::string nodeip)>
      ask;
  // Runs for every successful answer, before the cache is consulted again.
  std::function<void(const std::string& user, const AuthAnswer&)> install;
};

// The SOCKS5 check: cache answer within the connection limit, otherwise the query.
boost::asio::awaitable<bool> userCheckWith(const CheckEnv& env, std::string user, std::string password,
                                           std::string nodeip);
// The HTTP proxy check: the same, without the connection limit.
boost::asio::awaitable<bool> httpUserChekWith(const CheckEnv& env, std::string user, std::string password,
                                              std::string nodeip);

}  // namespace account
