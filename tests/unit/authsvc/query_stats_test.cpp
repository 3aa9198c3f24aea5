#include "query_stats.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>

namespace authsvc {
namespace {

struct Seen {
  std::uint64_t queries = 0;
  std::map<std::string, std::uint64_t> users;
};

Seen read(const QueryStats& stats) {
  const auto json = boost::json::parse(stats.json()).as_object();
  Seen out{json.at("queries").to_number<std::uint64_t>(), {}};
  for (const auto& [id, n] : json.at("users").as_object()) out.users[std::string(id)] = n.to_number<std::uint64_t>();
  return out;
}

TEST(QueryStats, CountsEveryQueryAndEachUserInTheServicesFormat) {
  QueryStats stats;
  for (const char* id : {"alice", "bob", "alice", "", "a\"b\\c"}) stats.count(id);
  const Seen seen = read(stats);
  EXPECT_EQ(seen.queries, 5u);
  EXPECT_EQ(seen.users, (std::map<std::string, std::uint64_t>{{"alice", 2}, {"bob", 1}, {"", 1}, {"a\"b\\c", 1}}));
}

TEST(QueryStats, KeepsOnlyTheUsersAskedAboutMostRecentlyWithinBothBounds) {
  struct Case {
    const char* name;
    std::size_t maxUsers, maxIdBytes;
    std::vector<std::string> asked;
    std::map<std::string, std::uint64_t> kept;
  } const cases[] = {
      {"count bound", 2, 1000, {"a", "b", "c"}, {{"b", 1}, {"c", 1}}},
      {"asked again is recent again", 2, 1000, {"a", "b", "a", "c"}, {{"a", 2}, {"c", 1}}},
      {"dropped and back starts anew", 1, 1000, {"a", "a", "b", "a"}, {{"a", 1}}},
      {"byte bound", 10, 6, {"aaa", "bbb", "cc"}, {{"bbb", 1}, {"cc", 1}}},
      {"one id over the byte bound stays alone", 10, 4, {"a", "bbbbbb"}, {{"bbbbbb", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryStats stats(c.maxUsers, c.maxIdBytes);
    for (const auto& id : c.asked) stats.count(id);
    const Seen seen = read(stats);
    EXPECT_EQ(seen.queries, c.asked.size());
    EXPECT_EQ(seen.users, c.kept);
  }
}

TEST(QueryStats, ManyDistinctLongIdsStayWithinTheDefaultBounds) {
  QueryStats stats;
  for (int i = 0; i < 20000; ++i) stats.count(std::to_string(i) + std::string(1000, 'x'));
  const Seen seen = read(stats);
  EXPECT_EQ(seen.queries, 20000u);
  std::size_t bytes = 0;
  for (const auto& [id, n] : seen.users) bytes += id.size();
  EXPECT_LE(seen.users.size(), QueryStats::kMaxUsers);
  EXPECT_LE(bytes, QueryStats::kMaxIdBytes);
  EXPECT_EQ(seen.users.count("19999" + std::string(1000, 'x')), 1u) << "the latest is kept";
}

}  // namespace
}  // namespace authsvc
