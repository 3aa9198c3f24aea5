#include "console/answers.hpp"
#include "console/handlers.hpp"

namespace console {

// The session is gone for good: its id, wherever it was copied to, opens nothing any more.
Response logoutHandle(SessionManager& sessions, const std::shared_ptr<Session>& session) {
  session->clear();
  sessions.remove(*session);
  return redirectTo("/login");
}

}  // namespace console
