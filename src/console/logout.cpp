#include "console/answers.hpp"
#include "console/handlers.hpp"

namespace console {

// The emptied session stays stored until its lifetime ends, like any other.
Response logoutHandle(SessionManager& sessions, const std::shared_ptr<Session>& session) {
  session->clear();
  sessions.save(session);
  return redirectTo("/login");
}

}  // namespace console
