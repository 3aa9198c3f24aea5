#include "usage/report.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <map>

#include "sealed.hpp"

namespace authsvc {
namespace {

namespace json = boost::json;

// A whole number from 0 up to below `limit`: a JSON fraction or exponent form is refused, as is a sign.
std::optional<std::uint64_t> count(const json::object& o, std::string_view name, std::uint64_t limit) {
  const json::value* v = o.if_contains(name);
  if (!v) return std::nullopt;
  if (v->is_int64() && v->get_int64() >= 0 && std::uint64_t(v->get_int64()) < limit) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() < limit) return v->get_uint64();
  return std::nullopt;
}

// A string member of 1 to kMaxReportId bytes.
std::optional<std::string> id(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v || !v->is_string() || v->get_string().empty() || v->get_string().size() > kMaxReportId) return std::nullopt;
  return std::string(v->get_string());
}

bool bootId(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

DecodedReport refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

}  // namespace

DecodedReport decodeReport(std::string_view body, std::string_view key) {
  if (body.size() > kMaxReportBody) return refused("report over 16 MiB");
  const auto plain = unseal(body, key);
  if (!plain) return refused("not a report sealed with this service's key");
  // The document lives in a few large blocks, handed back whole when it goes, rather than in a heap of
  // small pieces that would keep the process large after a large report.
  json::monotonic_resource memory;
  // User ids are bytes, as a client sent them: one that is not UTF-8 must not make the report unreadable.
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  const json::value doc = json::parse(*plain, ec, &memory, options);
  if (ec || !doc.is_object()) return refused("report is not a JSON object");
  const json::object& o = doc.get_object();

  UsageReport r;
  auto node = id(o, "node");
  const json::value* boot = o.if_contains("boot");
  const auto seq = count(o, "seq", kMaxReportBytes);
  const auto time = count(o, "time", kMaxReportBytes);
  const json::value* usage = o.if_contains("usage");
  if (!node) return refused("node is not a string of 1 to 255 bytes");
  if (!boot || !boot->is_string() || !bootId(boot->get_string())) return refused("boot is not 16 hex digits");
  if (!seq || *seq == 0) return refused("seq is not a whole number from 1 below 2^53");
  if (!time) return refused("time is not a whole number below 2^53");
  if (!usage || !usage->is_array()) return refused("usage is not a list");
  if (usage->get_array().size() > kMaxReportEntries) return refused("usage has over 100000 entries");
  r.node = std::move(*node);
  r.boot = std::string(boot->get_string());
  r.seq = *seq;
  r.time = static_cast<std::int64_t>(*time);

  // Ordered by user id, so every writer of the database takes the rows of a report in the same order.
  std::map<std::string, UsageEntry> users;
  for (const json::value& item : usage->get_array()) {
    const json::object* entry = item.if_object();
    auto user = entry ? id(*entry, "user") : std::nullopt;
    const auto up = entry ? count(*entry, "up", kMaxReportBytes) : std::nullopt;
    const auto down = entry ? count(*entry, "down", kMaxReportBytes) : std::nullopt;
    if (!user || !up || !down)
      return refused("usage entry " + json::serialize(item).substr(0, 300) +
                     " wants a user of 1 to 255 bytes and up and down as whole numbers below 2^53");
    UsageEntry& sum = users[*user];
    sum.user = std::move(*user);
    sum.up += *up;
    sum.down += *down;
    if (sum.up >= kMaxReportBytes || sum.down >= kMaxReportBytes)
      return refused("the entries of one user add up to 2^53 bytes or more");
  }
  for (auto& [user, entry] : users) r.entries.push_back(std::move(entry));
  return {std::move(r), {}};
}

std::string reportAnswer(std::uint64_t seq, const std::vector<std::string>& exhausted, std::string_view key) {
  json::object answer{{"errcode", 0}, {"seq", seq}};
  json::array& names = answer["exhausted"].emplace_array();
  for (const auto& user : exhausted) names.emplace_back(user);
  return seal(json::serialize(answer), key);
}

}  // namespace authsvc
