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
  ServiceReply reply;
  std::optional<userInfo> existing;  // an entry made before this answer came, left untouched
};

// Asks the service (never about credentials too long to be anyone's) and, on success, installs the
// limiters. Then, in one hold of the cache's lock, either finds an entry made meanwhile or makes the
// first one.
boost::asio::awaitable<AskOutcome> askAndCache(const CheckEnv& env, const std::string& user,
                                               const std::string& password, const std::string& nodeip) {
  // A credential no client can carry over SOCKS5 is wrong for sure, and counts as refused.
  if (user.size() > credentialBytes || password.size() > credentialBytes)
    co_return AskOutcome{ServiceReply{std::nullopt, true}, std::nullopt};
  ServiceReply reply = co_await env.ask(user, password, nodeip);
  if (!reply.granted) co_return AskOutcome{reply, std::nullopt};
  const AuthAnswer& answer = *reply.granted;
  env.install(user, answer);
  auto existing = env.cache.setIfAbsent(
      user, userInfo{password, nodeip, answer.maxconn, 0, env.now() + cacheSeconds, answer.speedUp, answer.speedDown});
  co_return AskOutcome{reply, std::move(existing)};
}

}  // namespace

std::optional<bool> cachedUserCheck(const CheckEnv& env, const std::string& user, const std::string& password,
                                    const std::string& nodeip) {
  const auto entry = env.cache.get(user);
  if (!entry) return std::nullopt;
  if (entry->maxOnline < entry->currOnline) return false;
  if (sameLogin(*entry, password, nodeip) && env.now() < entry->expire && entry->maxOnline > entry->currOnline)
    return true;
  return std::nullopt;
}

std::optional<bool> cachedHttpUserChek(const CheckEnv& env, const std::string& user, const std::string& password,
                                       const std::string& nodeip) {
  const auto entry = env.cache.get(user);
  if (entry && sameLogin(*entry, password, nodeip) && env.now() < entry->expire) return true;
  return std::nullopt;
}

boost::asio::awaitable<CheckOutcome> userCheckWith(const CheckEnv& env, std::string user, std::string password,
                                                   std::string nodeip) {
  if (const auto cached = cachedUserCheck(env, user, password, nodeip)) co_return CheckOutcome{*cached, false};
  const auto outcome = co_await askAndCache(env, user, password, nodeip);
  if (!outcome.reply.granted) co_return CheckOutcome{false, outcome.reply.refused};
  // A new entry admits even with maxconn 0; an existing one is held to the answer's current limit.
  co_return CheckOutcome{!outcome.existing || outcome.existing->currOnline < outcome.reply.granted->maxconn, false};
}

boost::asio::awaitable<CheckOutcome> httpUserChekWith(const CheckEnv& env, std::string user, std::string password,
                                                      std::string nodeip) {
  if (cachedHttpUserChek(env, user, password, nodeip)) co_return CheckOutcome{true, false};
  const auto outcome = co_await askAndCache(env, user, password, nodeip);
  co_return CheckOutcome{outcome.reply.granted.has_value(), outcome.reply.refused};
}

}  // namespace account
