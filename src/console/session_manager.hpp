#pragma once
#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/http.hpp"
#include "console/session.hpp"
#include "console/session_signer.hpp"
#include "console/session_store.hpp"

namespace console {

// The console's cookie, and the query or form field that may carry the same value instead.
inline constexpr std::string_view kSessionCookie = "relaynode_session";

struct OpenSession {
  std::shared_ptr<Session> session;
  std::string setCookie;  // the Set-Cookie value for a fresh session; empty otherwise
};

class SessionManager {
 public:
  using Clock = std::function<SessionTime()>;

  SessionManager(const SessionSigner::Key& key, Clock clock) : signer_(key), clock_(std::move(clock)) {}

  // The request's live session, or a fresh one with its cookie; nullopt when the session cannot be
  // opened (a malformed or wrongly signed id, an unreadable query or form, no random bytes).
  std::optional<OpenSession> open(const Request& req);
  // A new session with a new id and its cookie; nullopt when the random source fails.
  std::optional<OpenSession> fresh() const;
  void save(const std::shared_ptr<Session>& session) { store_.save(session, clock_()); }
  void remove(const Session& session) { store_.remove(session.id()); }
  void sweep() { store_.sweep(clock_()); }
  std::size_t size() const { return store_.size(); }

 private:
  std::string setCookie(const std::string& id) const;

  SessionSigner signer_;
  Clock clock_;
  SessionStore store_;
};

// The console's manager: made on the first request, with a signing key from the random source and a
// clean-up once a second on ex's worker. Null while the random source fails.
SessionManager* consoleSessions(const boost::asio::any_io_executor& ex);
// The console's manager if a request has made it, for the diagnostics.
const SessionManager* consoleSessionsIfMade();

}  // namespace console
