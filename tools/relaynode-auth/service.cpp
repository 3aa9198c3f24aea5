/*
 * Turns one parsed HTTP request into one response by comparing its decoded path with the routes in
 * turn. An account query is counted, decided on a store thread, turned into a reply under the
 * configured key and logged. The coroutine is suspended while the store thread works, so the I/O
 * thread can go on with other connections.
 */
#include "service.hpp"

#include <boost/url/parse.hpp>

#include "base/output.hpp"
#include "base/quote.hpp"
#include "loopback.hpp"
#include "net/address.hpp"

namespace authsvc {
namespace {

namespace http = boost::beast::http;

// Values are percent-decoded only: the node encodes a blank as %20, so '+' stays a plus sign.
Query queryOf(const boost::urls::url_view& target) {
  const auto params = target.params(boost::urls::encoding_opts{});
  const auto first = [&](std::string_view key) {
    // A key given twice yields its first value; a missing key yields an empty string, so the two
    // cases "absent" and "userid=" look alike from here on.
    const auto it = params.find(key);
    return it == params.end() ? std::string() : (*it).value;
  };
  return {first("userid"), first("password"), first("nodeip")};
}

}  // namespace

boost::asio::awaitable<Response> Service::handle(const Request& req, const boost::asio::ip::tcp::endpoint& peer) {
  const auto target = boost::urls::parse_uri_reference(std::string_view(req.target()));
  if (!target) co_return text(req, http::status::bad_request);
  // path() is percent-decoded and carries no query, so "/st%61ts?x=1" compares equal to "/stats".
  const std::string path = target->path();
  // Tests read /stats to prove what the node asked; nobody off this host gets to see it.
  if (path == "/stats" && isLoopback(peer.address())) {
    if (req.method() != http::verb::get) co_return text(req, http::status::method_not_allowed);
    co_return respond(req, http::status::ok, "application/json", stats_.json());
  }
  // A /stats request from another host has fallen through to here and ends as 404, unless one of
  // the configured paths has that name.
  if (path == usagePath_) {
    if (req.method() == http::verb::post) co_return co_await takeReport(req, peer);
    if (req.method() == http::verb::get) co_return co_await listUsage(req, *target);
    co_return text(req, http::status::method_not_allowed);
  }
  if (path != options_.path) co_return text(req, http::status::not_found);
  if (req.method() != http::verb::get) co_return text(req, http::status::method_not_allowed);
  const Query query = queryOf(*target);
  co_return co_await accountQuery(req, peer, query);
}

boost::asio::awaitable<Response> Service::accountQuery(const Request& req, const boost::asio::ip::tcp::endpoint& peer,
                                                       const Query& query) {
  stats_.count(query.userid);
  // The closure runs on a store thread, so it takes its own copy of the query; the book is shared
  // by reference.
  auto decide = [&book = book_, query](store::AccountStore& store) { return book.decide(store, query); };
  const Verdict verdict = co_await workers_.run(std::move(decide));
  const Reply reply = answerQuery(verdict, options_.key);
  base::logLine("query userid=" + base::quote(query.userid) + " nodeip=" + base::quote(query.nodeip) +
                   " from " + net::endpointText(peer) + ": " + reply.outcome +
                   (verdict.lastGood ? " (database unavailable: last data read)" : ""));
  co_return respond(req, http::int_to_status(reply.status), "text/plain", reply.body);
}

}  // namespace authsvc
