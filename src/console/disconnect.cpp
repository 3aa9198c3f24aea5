#include "console/answers.hpp"
#include "console/handlers.hpp"
#include "console/request_fields.hpp"
#include "relay/conn_manager.hpp"

namespace console {

// Each cut relay ends on its own worker and takes itself out of the registry and the counts.
Response disconnectHandle(const Request& req) {
  const auto user = readFields(req).first("userid");
  if (!user || user->empty()) return plainAnswer("userid Can't be empty");
  relay::connections().closeUser(*user);
  return plainAnswer("执行完成");
}

}  // namespace console
