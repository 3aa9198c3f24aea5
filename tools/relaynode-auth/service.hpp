#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url_view.hpp>

#include "account_book.hpp"
#include "answer.hpp"
#include "options.hpp"
#include "query_stats.hpp"
#include "responses.hpp"
#include "store_workers.hpp"

namespace authsvc {

// The routes: the account query on the configured path, the nodes' usage reports (POST) and the usage
// listing for billing (GET) on its sibling "usage", and /stats for loopback peers. Requests are handled on
// the service's one I/O thread, so the statistics need no lock; the database work is done on the store
// threads.
class Service {
 public:
  Service(Options options, AccountBook& book, StoreWorkers& workers)
      : options_(std::move(options)), usagePath_(authsvc::usagePath(options_.path)), book_(book), workers_(workers) {}

  const std::string& usagePath() const { return usagePath_; }
  boost::asio::awaitable<Response> handle(const Request& req, const boost::asio::ip::tcp::endpoint& peer);

 private:
  boost::asio::awaitable<Response> accountQuery(const Request& req, const boost::asio::ip::tcp::endpoint& peer,
                                                const Query& query);
  boost::asio::awaitable<Response> takeReport(const Request& req, const boost::asio::ip::tcp::endpoint& peer);
  boost::asio::awaitable<Response> listUsage(const Request& req, const boost::urls::url_view& target);

  Options options_;
  std::string usagePath_;
  AccountBook& book_;
  StoreWorkers& workers_;
  QueryStats stats_;
};

}  // namespace authsvc
