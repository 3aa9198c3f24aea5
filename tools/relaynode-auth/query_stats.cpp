#include "query_stats.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace authsvc {

void QueryStats::count(const std::string& userid) {
  ++queries_;
  ++users_[userid];
}

std::string QueryStats::json() const {
  boost::json::object users;
  for (const auto& [id, n] : users_) users[id] = n;
  return boost::json::serialize(boost::json::object{{"queries", queries_}, {"users", std::move(users)}});
}

}  // namespace authsvc
