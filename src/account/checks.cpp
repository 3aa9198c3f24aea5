#include "account/checks.hpp"

#include <chrono>

#include "account/login_rules.hpp"
#include "account/query.hpp"
#include "limiter/registry.hpp"

namespace account {
namespace {

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const CheckEnv& liveEnv() {
  static const CheckEnv env{
      accounts(),
      unixNow,
      askService,
      [](const std::string& user, const AuthAnswer& a) {
        limiter::installLimiters(user, a.speedUp, a.speedDown);
      },
  };
  return env;
}

}  // namespace

boost::asio::awaitable<bool> userCheck(std::string user, std::string password, std::string nodeip) {
  co_return co_await userCheckWith(liveEnv(), std::move(user), std::move(password), std::move(nodeip));
}

boost::asio::awaitable<bool> httpUserChek(std::string user, std::string password, std::string nodeip) {
  co_return co_await httpUserChekWith(liveEnv(), std::move(user), std::move(password), std::move(nodeip));
}

}  // namespace account
