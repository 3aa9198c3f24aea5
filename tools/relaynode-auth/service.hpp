#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "account_book.hpp"
#include "answer.hpp"
#include "options.hpp"
#include "query_stats.hpp"
#include "store_workers.hpp"

namespace authsvc {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The routes: the account query on the configured path and /stats for loopback peers. Requests are
// handled on the service's one I/O thread, so the statistics need no lock; account queries are decided
// on the store threads.
class Service {
 public:
  Service(Options options, AccountBook& book, StoreWorkers& workers)
      : options_(std::move(options)), book_(book), workers_(workers) {}

  boost::asio::awaitable<Response> handle(const Request& req, const boost::asio::ip::tcp::endpoint& peer);

 private:
  boost::asio::awaitable<Response> accountQuery(const Request& req, const boost::asio::ip::tcp::endpoint& peer,
                                                const Query& query);

  Options options_;
  AccountBook& book_;
  StoreWorkers& workers_;
  QueryStats stats_;
};

}  // namespace authsvc
