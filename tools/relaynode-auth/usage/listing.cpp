/*
 * Turns the dates of a usage query into an hour range and prints the resulting totals as plain
 * text or JSON. resolveDates has to run before the query's hours are used, since until then they
 * cover everything. The JSON repeats the dates as they were given, not the computed hours.
 */
#include "usage/listing.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>

namespace authsvc {
std::string resolveDates(UsageQuery& query) {
  const std::array<std::pair<const std::optional<std::string>*, std::string_view>, 2> dates{
      {{&query.from, "from"}, {&query.to, "to"}}};
  std::array<std::optional<std::chrono::sys_days>, 2> days;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (!*dates[i].first) continue;
    days[i] = parseDate(**dates[i].first);
    if (!days[i]) return std::string(dates[i].second) + " is not a date YYYY-MM-DD";
  }
  if (days[0] && days[1] && *days[1] < *days[0]) return "to is before from";
  // Usage is kept from the Unix epoch on; an earlier date asks for nothing more.
  query.hours = allHours;
  if (days[0]) query.hours.from = std::max(allHours.from, hourOf(*days[0]));
  // The last day is included, so the range ends where the next day begins: from and to both
  // 1970-01-02 give hours 24 to 48. A day before 1970 is raised to hour 0, leaving an empty range.
  if (days[1]) query.hours.to = std::max(allHours.from, hourOf(*days[1] + std::chrono::days{1}));
  query.hours.to = std::max(query.hours.from, query.hours.to);
  return {};
}

std::string usageTable(const std::vector<store::UsageTotal>& totals) {
  std::string out = "# userid up down\n";
  for (const auto& t : totals) out += t.user + " " + std::to_string(t.up) + " " + std::to_string(t.down) + "\n";
  return out;
}

std::string usageJson(const UsageQuery& query, const std::vector<store::UsageTotal>& totals) {
  namespace json = boost::json;
  const auto date = [](const std::optional<std::string>& d) { return d ? json::value(*d) : json::value(nullptr); };
  json::object out{{"from", date(query.from)}, {"to", date(query.to)}};
  // Created up front so that no totals still give an empty list.
  json::array& usage = out["usage"].emplace_array();
  for (const auto& t : totals) usage.push_back(json::object{{"user", t.user}, {"up", t.up}, {"down", t.down}});
  return json::serialize(out);
}

}  // namespace authsvc
