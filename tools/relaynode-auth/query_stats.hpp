#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace authsvc {

// Queries answered since start, in total and per user id, so tests can tell a cached login from one the
// node asked about. Used from one thread.
class QueryStats {
 public:
  void count(const std::string& userid);
  // {"queries":N,"users":{"<id>":n,...}}
  std::string json() const;

 private:
  std::uint64_t queries_ = 0;
  std::map<std::string, std::uint64_t> users_;
};

}  // namespace authsvc
