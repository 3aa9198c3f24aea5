/*
 * Binds the login checks to the running process: the shared account cache, the system clock, the
 * service query and the limiters. The public functions add no rules; they pass this environment to
 * the variants that take one.
 */
#include "account/checks.hpp"

#include <chrono>

#include "account/query.hpp"
#include "limiter/registry.hpp"

namespace account {
namespace {

// Wall-clock time, so a change of the system clock moves the expiry of cached entries.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const CheckEnv& liveEnv() {
  // Static because suspended checks keep a reference to it across their query.
  static const CheckEnv env{
      accounts(),
      unixNow,
      askService,
      [](const std::string& user, const AuthAnswer& a) {
        // maxconn is not passed on: the login rules enforce it from the cache entry.
        limiter::installLimiters(user, a.speedUp, a.speedDown);
      },
  };
  return env;
}

}  // namespace

boost::asio::awaitable<CheckOutcome> userCheck(std::string user, std::string password, std::string nodeip) {
  co_return co_await userCheckWith(liveEnv(), std::move(user), std::move(password), std::move(nodeip));
}

boost::asio::awaitable<CheckOutcome> httpUserChek(std::string user, std::string password, std::string nodeip) {
  co_return co_await httpUserChekWith(liveEnv(), std::move(user), std::move(password), std::move(nodeip));
}

std::optional<bool> cachedUserCheck(const std::string& user, const std::string& password, const std::string& nodeip) {
  return cachedUserCheck(liveEnv(), user, password, nodeip);
}

std::optional<bool> cachedHttpUserChek(const std::string& user, const std::string& password,
                                       const std::string& nodeip) {
  return cachedHttpUserChek(liveEnv(), user, password, nodeip);
}

}  // namespace account
