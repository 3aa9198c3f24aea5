/*
 * Turns the cookie of a request into a session and makes the one manager the console shares. open
 * checks the signature first and only then asks the store; without a live session it hands out a
 * fresh one. A fresh session is not stored: until save is called, its id opens nothing on a later
 * request.
 */
#include "console/session_manager.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <openssl/crypto.h>

#include <atomic>
#include <ctime>
#include <mutex>

#include "base/http_date.hpp"
#include "base/spawn.hpp"
#include "base/token.hpp"
#include "console/random.hpp"
#include "console/request_fields.hpp"

namespace console {

namespace asio = boost::asio;

namespace {

constexpr std::time_t kCookieSeconds = 604800;  // the browser keeps the cookie 7 days

asio::awaitable<void> sweepEverySecond(SessionManager& manager) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(base::useTuple);
    manager.sweep();
  }
}

std::atomic<SessionManager*> made{nullptr};

}  // namespace

std::string SessionManager::setCookie(const std::string& id) const {
  return std::string(kSessionCookie) + "=" + signer_.cookieValue(id) +
         "; Path=/; Expires=" + base::httpDate(std::time(nullptr) + kCookieSeconds) +
         "; Max-Age=" + std::to_string(kCookieSeconds) + "; HttpOnly; SameSite=Strict";
}

std::optional<OpenSession> SessionManager::open(const Request& req) {
  std::string value(cookieOf(req, kSessionCookie));
  // The query and form are parsed only when no cookie came, so a malformed query fails the opening
  // only then.
  if (value.empty()) {
    const RequestFields fields = readFields(req);
    if (fields.malformed()) return std::nullopt;
    value = fields.first(kSessionCookie).value_or("");
  }
  if (!value.empty()) {
    const auto id = signer_.idOf(value);
    // A bad signature is an error, while a well-signed id that has expired or was never saved
    // falls through to a fresh session.
    if (!id) return std::nullopt;
    if (auto live = store_.open(*id, clock_())) return OpenSession{std::move(live), {}};
  }
  return fresh();
}

std::optional<OpenSession> SessionManager::fresh() const {
  auto id = newSessionId();
  if (!id) return std::nullopt;
  // The cookie is built before the id is moved into the session.
  std::string cookie = setCookie(*id);
  return OpenSession{std::make_shared<Session>(std::move(*id)), std::move(cookie)};
}

SessionManager* consoleSessions(const asio::any_io_executor& ex) {
  if (SessionManager* m = made.load(std::memory_order_acquire)) return m;
  static std::mutex making;
  std::lock_guard lock(making);
  // Another worker may have made the manager while this one waited for the lock.
  if (SessionManager* m = made.load(std::memory_order_relaxed)) return m;
  SessionSigner::Key key{};
  if (!randomBytes(key)) return nullptr;
  // Lives as long as the process: its clean-up task never ends.
  auto* manager = new SessionManager(key, sessionNow);
  OPENSSL_cleanse(key.data(), key.size());
  base::spawnTask(ex, sweepEverySecond(*manager));
  // Published last, so a thread that sees the pointer also sees the finished manager.
  made.store(manager, std::memory_order_release);
  return manager;
}

const SessionManager* consoleSessionsIfMade() { return made.load(std::memory_order_acquire); }

}  // namespace console
