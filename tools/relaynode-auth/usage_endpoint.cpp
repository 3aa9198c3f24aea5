// The usage routes of Service: reports from the nodes, and the listing a billing system reads.
#include <boost/url/parse.hpp>

#include <ctime>

#include "base/output.hpp"
#include "base/quote.hpp"
#include "bearer.hpp"
#include "net/address.hpp"
#include "service.hpp"
#include "usage/listing.hpp"
#include "usage/report.hpp"

namespace authsvc {
namespace {

namespace http = boost::beast::http;

// What became of a report at the database.
struct Taken {
  bool fresh = false;  // false: taken before
  std::vector<std::string> exhausted;
  std::string error;
};

struct Listed {
  std::vector<store::UsageTotal> totals;
  std::string error;
};

std::string joined(const std::vector<std::string>& users) {
  std::string out;
  for (const auto& u : users) out.append(out.empty() ? "" : " ").append(base::quote(u));
  return out;
}

}  // namespace

boost::asio::awaitable<Response> Service::takeReport(const Request& req, const boost::asio::ip::tcp::endpoint& peer) {
  auto decoded = decodeReport(req.body(), options_.key);
  if (!decoded.report) {
    base::logLine("usage report from " + net::endpointText(peer) + " refused: " + decoded.problem);
    co_return text(req, http::status::bad_request);
  }
  const std::string name = "usage report node=" + base::quote(decoded.report->node) + " boot=" +
                           decoded.report->boot + " seq=" + std::to_string(decoded.report->seq);
  const std::uint64_t seq = decoded.report->seq;
  const std::size_t entries = decoded.report->entries.size();
  auto take = [report = std::move(*decoded.report)](store::AccountStore& store) {
    Taken taken;
    auto recorded = store.record(report);
    auto exhausted = recorded.value ? store.exhausted(report.entries, std::time(nullptr))
                                    : store::Result<std::vector<std::string>>{};
    taken.error = !recorded.value ? recorded.error : exhausted.error;
    if (recorded.value && exhausted.value) taken = {*recorded.value, std::move(*exhausted.value), {}};
    return taken;
  };
  const Taken taken = co_await workers_.run(std::move(take));
  if (!taken.error.empty()) {
    // The node keeps the report and sends it again.
    base::logLine("WARN >>> " + name + " from " + net::endpointText(peer) + " not stored: " + taken.error);
    co_return text(req, http::status::service_unavailable);
  }
  base::logLine(name + " from " + net::endpointText(peer) + ": " +
                (taken.fresh ? std::to_string(entries) + " accounts stored" : std::string("taken before")) +
                (taken.exhausted.empty() ? "" : ", quota used up: " + joined(taken.exhausted)));
  co_return respond(req, http::status::ok, "text/plain", reportAnswer(seq, taken.exhausted, options_.key));
}

boost::asio::awaitable<Response> Service::listUsage(const Request& req, const boost::urls::url_view& target) {
  // Who used what is private: only a holder of the service's key may read it.
  if (!bearerMatches(req[http::field::authorization], options_.key)) {
    Response refused = text(req, http::status::unauthorized);
    refused.set(http::field::www_authenticate, "Bearer");
    co_return refused;
  }
  const auto params = target.params(boost::urls::encoding_opts{});
  const auto value = [&](std::string_view key) {
    const auto it = params.find(key);
    return it == params.end() || (*it).value.empty() ? std::optional<std::string>() : (*it).value;
  };
  UsageQuery query{value("user"), value("from"), value("to")};
  if (const std::string why = resolveDates(query); !why.empty())
    co_return respond(req, http::status::bad_request, "text/plain", why + "\n");
  auto list = [user = query.user, hours = query.hours](store::AccountStore& store) {
    auto totals = store.usage(user, hours);
    return totals.value ? Listed{std::move(*totals.value), {}} : Listed{{}, std::move(totals.error)};
  };
  const Listed listed = co_await workers_.run(std::move(list));
  if (!listed.error.empty()) {
    base::logLine("WARN >>> usage listing failed: " + listed.error);
    co_return text(req, http::status::service_unavailable);
  }
  co_return respond(req, http::status::ok, "application/json", usageJson(query, listed.totals));
}

}  // namespace authsvc
