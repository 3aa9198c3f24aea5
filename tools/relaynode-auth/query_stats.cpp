/*
 * Counts queries per user with a list in order of recency and an index into it. Each count moves
 * or adds a user at the front, and eviction takes users from the back.
 */
#include "query_stats.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace authsvc {

void QueryStats::count(const std::string& userid) {
  ++queries_;
  if (const auto it = index_.find(userid); it != index_.end()) {
    ++it->second->second;
    // splice relinks the node without copying, so the index's iterator and key stay valid.
    recent_.splice(recent_.begin(), recent_, it->second);
    return;
  }
  recent_.emplace_front(userid, 1);
  index_.emplace(recent_.front().first, recent_.begin());
  idBytes_ += userid.size();
  // The newest user stays even when its id alone is over the byte bound.
  while (recent_.size() > 1 && (recent_.size() > maxUsers_ || idBytes_ > maxIdBytes_)) {
    const std::string& oldest = recent_.back().first;
    idBytes_ -= oldest.size();
    // Erased before pop_back, which destroys the string the index key points into.
    index_.erase(oldest);
    recent_.pop_back();
  }
}

std::string QueryStats::json() const {
  boost::json::object users;
  for (const auto& [id, n] : recent_) users[id] = n;
  return boost::json::serialize(boost::json::object{{"queries", queries_}, {"users", std::move(users)}});
}

}  // namespace authsvc
