#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace authsvc {

// Queries answered since start, in total and per user id, so tests can tell a cached login from one the
// node asked about. Anyone who reaches a node can make it ask about ids of their choosing, so only the
// users asked about most recently are kept, within both bounds; a user asked about again after being
// dropped starts from 1. Used from one thread.
class QueryStats {
 public:
  static constexpr std::size_t kMaxUsers = 4096;
  static constexpr std::size_t kMaxIdBytes = 1 << 20;

  explicit QueryStats(std::size_t maxUsers = kMaxUsers, std::size_t maxIdBytes = kMaxIdBytes)
      : maxUsers_(maxUsers), maxIdBytes_(maxIdBytes) {}

  void count(const std::string& userid);
  // {"queries":N,"users":{"<id>":n,...}}
  std::string json() const;

 private:
  using Users = std::list<std::pair<std::string, std::uint64_t>>;  // the most recently asked first

  std::size_t maxUsers_;
  std::size_t maxIdBytes_;
  std::uint64_t queries_ = 0;
  Users recent_;
  std::unordered_map<std::string_view, Users::iterator> index_;  // keys point into recent_
  std::size_t idBytes_ = 0;
};

}  // namespace authsvc
