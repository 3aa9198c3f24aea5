#include "account/query.hpp"

#include "account/queryurl.hpp"
#include "base/async_gate.hpp"
#include "base/test_seams.hpp"
#include "mylib/httpget.hpp"
#include "runtime/settings.hpp"
#include "usage/node_counters.hpp"

namespace account {

namespace {

// Queries in flight at once. More wait their turn, so a flood of logins (wrong passwords never reach the
// cache) cannot open thousands of connections to the service.
constexpr std::size_t kQueriesInFlight = 64;

base::AsyncGate& queryGate() {
  static base::AsyncGate gate(kQueriesInFlight);
  return gate;
}

std::chrono::steady_clock::duration queryLimit() {
  static const std::chrono::seconds limit =
      base::shortenedForTests(base::TestSeam::querySeconds, mylib::kHttpGetTimeLimit);
  return limit;
}

}  // namespace

boost::asio::awaitable<ServiceReply> askService(std::string user, std::string password, std::string nodeip) {
  const base::AsyncGate::Pass pass = co_await queryGate().enter();
  if (!pass) co_return ServiceReply{};  // given up while waiting
  const auto& settings = runtime::settings();
  const auto asked = std::chrono::steady_clock::now();
  const std::string body = co_await mylib::HttpGet(authQueryUrl(settings.auth, user, password, nodeip), queryLimit());
  usage::countQuery(std::chrono::steady_clock::now() - asked);
  if (body.empty()) co_return ServiceReply{};
  co_return readReply(body, settings.authkey);
}

}  // namespace account
