// The usage routes of Service: reports from the nodes, and the listing a billing system reads.
#include <boost/url/parse.hpp>

#include <malloc.h>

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

// A report beyond this (100,000 entries take some 12 MB) leaves memory worth handing back.
constexpr std::size_t largeReport = 1024 * 1024;

// What became of a report: refused unread, not stored (the database failed), or taken now or before.
struct Taken {
  std::string refused;
  std::string error;
  std::string name;  // node=... boot=... seq=N, for the log
  std::uint64_t seq = 0;
  std::size_t accounts = 0;
  bool fresh = false;
  std::vector<std::string> exhausted;
};

// On a store thread: a report of 100,000 entries takes a tenth of a second to decrypt and parse, which
// the thread serving every login should not wait for.
Taken take(store::AccountStore& store, std::string body, const std::string& key) {
  Taken t;
  const auto decoded = decodeReport(body, key);
  if (!decoded.report) {
    t.refused = decoded.problem;
    return t;
  }
  const UsageReport& r = *decoded.report;
  t.name = "node=" + base::quote(r.node) + " boot=" + r.boot + " seq=" + std::to_string(r.seq);
  t.seq = r.seq;
  t.accounts = r.entries.size();
  auto recorded = store.record(r);
  if (!recorded.value) {
    t.error = std::move(recorded.error);
    return t;
  }
  auto exhausted = store.exhausted(r.entries, std::time(nullptr));
  if (!exhausted.value) {
    t.error = std::move(exhausted.error);
    return t;
  }
  t.fresh = *recorded.value;
  t.exhausted = std::move(*exhausted.value);
  return t;
}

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
  auto job = [body = req.body(), key = options_.key](store::AccountStore& store) mutable {
    const bool large = body.size() > largeReport;
    Taken taken = take(store, std::move(body), key);
    // The store threads each keep a heap of their own, and would each keep a large report's worth of
    // freed memory for good.
    if (large) ::malloc_trim(0);
    return taken;
  };
  const Taken taken = co_await workers_.run(std::move(job));
  const std::string from = " from " + net::endpointText(peer);
  if (!taken.refused.empty()) {
    base::logLine("usage report" + from + " refused: " + taken.refused);
    co_return text(req, http::status::bad_request);
  }
  if (!taken.error.empty()) {
    // The node keeps the report and sends it again.
    base::logLine("WARN >>> usage report " + taken.name + from + " not stored: " + taken.error);
    co_return text(req, http::status::service_unavailable);
  }
  base::logLine("usage report " + taken.name + from + ": " +
                (taken.fresh ? std::to_string(taken.accounts) + " accounts stored" : std::string("taken before")) +
                (taken.exhausted.empty() ? "" : ", quota used up: " + joined(taken.exhausted)));
  co_return respond(req, http::status::ok, "text/plain", reportAnswer(taken.seq, taken.exhausted, options_.key));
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
