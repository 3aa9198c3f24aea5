#include "account/login_rules.hpp"

namespace account {
namespace {

constexpr std::int64_t cacheSeconds = 600;
// SOCKS5 carries at most this many bytes of a user id or a password; HTTP Basic gets the same limit, so a
// longer one is refused without troubling the service.
constexpr std::size_t credentialBytes = 255;

bool sameLogin(const userInfo& entry, const std::string& password, const std::string& nodeip) {
  return entry.password == password && entry.nodeip == nodeip;
}

struct AskOutcome {
  std::optional<AuthAnswer> answer;
  std::optional<userInfo> existing;  // an entry made before this answer came, left untouched
};

// Asks the service (never about credentials too long to be anyone's) and, on success, installs the
// limiters. Then, in one hold of the cache's lock, either finds an entry made meanwhile or makes the
// first one.
boost::asio::awaitable<AskOutcome> askAndCache(const CheckEnv& env, const std::string& user,
                                               const std::string& password, const std::string& nodeip) {
  if (user.size() > credentialBytes || password.size() > credentialBytes) co_return AskOutcome{};
  auto answer = co_await env.ask(user, password, nodeip);
  if (!answer) co_return AskOutcome{};
  env.install(user, *answer);
  auto existing = env.cache.setIfAbsent(
      user, userInfo{password, nodeip, answer->maxconn, 0, env.now() + cacheSeconds, answer->speedUp,
                     answer->speedDown});
  co_return AskOutcome{answer, std::move(existing)};
}

}  // namespace

boost::asio::awaitable<bool> userCheckWith(const CheckEnv& env, std::string user, std::string password,
                                           std::string nodeip) {
  if (const auto entry = env.cache.get(user)) {
    if (entry->maxOnline < entry->currOnline) co_return false;
    if (sameLogin(*entry, password, nodeip) && env.now() < entry->expire &&
        entry->maxOnline > entry->currOnline)
      co_return true;
  }
  const auto outcome = co_await askAndCache(env, user, password, nodeip);
  if (!outcome.answer) co_return false;
  // A new entry admits even with maxconn 0; an existing one is held to the answer's current limit.
  co_return !outcome.existing || outcome.existing->currOnline < outcome.answer->maxconn;
}

boost::asio::awaitable<bool> httpUserChekWith(const CheckEnv& env, std::string user, std::string password,
                                              std::string nodeip) {
  if (const auto entry = env.cache.get(user)) {
    if (sameLogin(*entry, password, nodeip) && env.now() < entry->expire) co_return true;
  }
  const auto outcome = co_await askAndCache(env, user, password, nodeip);
  co_return outcome.answer.has_value();
}

}  // namespace account
