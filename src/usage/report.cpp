/*
 * Turns usage deltas into the body of a report and reads the service's answer to it. A report goes
 * from JSON through XXTEA to hex, and an answer comes back through the same layers in reverse. The
 * Reporter takes a nullopt answer as a failed attempt and keeps the report for another try, so the
 * checks here decide when a report leaves the backlog.
 */
#include "usage/report.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/hex.hpp"
#include "base/xxtea.hpp"

namespace usage {

namespace json = boost::json;

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  // The span only borrows text, which must outlive it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string reportJson(const ReportHead& head, std::span<const Delta> usage) {
  json::array entries;
  entries.reserve(usage.size());
  for (const Delta& d : usage) entries.push_back({{"user", d.user}, {"up", d.flow.up}, {"down", d.flow.down}});
  return json::serialize(json::object{{"node", head.node},
                                      {"boot", head.boot},
                                      {"seq", head.seq},
                                      {"time", head.time},
                                      {"usage", std::move(entries)}});
}

std::string sealReport(std::string_view json, std::string_view key) {
  return base::encodeHex(base::xxteaEncrypt(bytesOf(json), key));
}

std::optional<ReportAnswer> readReportAnswer(std::string_view body, std::string_view key, std::uint64_t seq) {
  // Line ends after the hex are cut off. For a body of nothing else the search gives npos, and
  // npos + 1 wraps to 0, leaving an empty text.
  const auto cipher = base::decodeHex(body.substr(0, body.find_last_not_of("\r\n") + 1));
  if (!cipher) return std::nullopt;
  const auto plain = base::xxteaDecrypt(*cipher, key);
  boost::system::error_code ec;
  // With ec, bad JSON, such as a wrong key would leave, is reported instead of thrown.
  const json::value v = json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), ec);
  const json::object* o = ec ? nullptr : v.if_object();
  if (!o) return std::nullopt;
  const json::value* errcode = o->if_contains("errcode");
  const json::value* answered = o->if_contains("seq");
  if (!errcode || !errcode->is_int64() || errcode->as_int64() != 0) return std::nullopt;
  // The conversion runs before ec is looked at, so a seq that is no fitting number is refused too.
  // An answer naming report 7 does not settle report 8.
  if (!answered || answered->to_number<std::uint64_t>(ec) != seq || ec) return std::nullopt;
  ReportAnswer answer;
  // A missing list means no account is exhausted, one that is not an array voids the answer, and
  // entries that are not strings are skipped.
  if (const json::value* exhausted = o->if_contains("exhausted")) {
    const json::array* names = exhausted->if_array();
    if (!names) return std::nullopt;
    for (const json::value& name : *names)
      if (const json::string* s = name.if_string()) answer.exhausted.emplace_back(*s);
  }
  return answer;
}

// A path of /api/auth?x=1 becomes /api/usage. The reporter's settings also use the empty result to
// tell that a configured URL is invalid.
std::string usageUrlBeside(std::string_view authUrl) {
  auto parsed = boost::urls::parse_uri(authUrl);
  if (!parsed) return {};
  boost::urls::url url(*parsed);
  url.remove_query();
  url.remove_fragment();
  auto segments = url.segments();
  // A URL without a path has no segment to remove, and pop_back needs one.
  if (!segments.empty()) segments.pop_back();
  segments.push_back("usage");
  return std::string(url.buffer());
}

}  // namespace usage
