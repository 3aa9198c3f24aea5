#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "accounts_file.hpp"
#include "answer.hpp"
#include "options.hpp"
#include "query_stats.hpp"

namespace authsvc {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The routes: the account query on the configured path and /stats for loopback peers. Everything runs on
// the service's one thread, so the state needs no lock.
class Service {
 public:
  Service(Options options, AccountsFile accounts) : options_(std::move(options)), accounts_(std::move(accounts)) {}

  Response handle(const Request& req, const boost::asio::ip::tcp::endpoint& peer);

 private:
  Response accountQuery(const Request& req, const boost::asio::ip::tcp::endpoint& peer, const Query& query);

  Options options_;
  AccountsFile accounts_;
  QueryStats stats_;
};

}  // namespace authsvc
