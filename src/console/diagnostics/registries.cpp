/*
 * Lists the current sizes of the process's registries as tab-separated plain text. The counts are
 * read one after another, not as one snapshot, so they may disagree slightly under load.
 */
#include <sstream>

#include "account/usermanager.hpp"
#include "base/gauges.hpp"
#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "console/session_manager.hpp"
#include "limiter/registry.hpp"
#include "relay/conn_manager.hpp"

namespace console::diagnostics {

Response registriesPage(const Request&) {
  // Null while no session manager has been made; the page then shows 0 sessions.
  const SessionManager* sessions = consoleSessionsIfMade();
  std::ostringstream out;
  out << "cached accounts\t" << account::accounts().size() << "\n"
      << "limiters\t" << limiter::limiters().size() << "\n"
      << "relays\t" << relay::connections().size() << "\n"
      << "UDP associations\t" << base::udpAssociations().load() << "\n"
      << "console sessions\t" << (sessions ? sessions->size() : 0) << "\n";
  return plainAnswer(out.str());
}

}  // namespace console::diagnostics
