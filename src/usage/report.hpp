#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "usage/books.hpp"

// The usage report's wire forms, apart from sending.
namespace usage {

// The most entries one report carries, and the longest account name a report may name.
inline constexpr std::size_t kReportEntries = 100000;

struct ReportHead {
  std::string node;
  std::string boot;  // 16 hex digits drawn at start
  std::uint64_t seq = 0;
  std::int64_t time = 0;  // Unix seconds when the deltas were taken
};

// The report's JSON text.
std::string reportJson(const ReportHead& head, std::span<const Delta> usage);
// The lower-case hex of its XXTEA encryption under key, as the service expects it.
std::string sealReport(std::string_view json, std::string_view key);

// What an ok answer says: the accounts of the report whose quota is used up.
struct ReportAnswer {
  std::vector<std::string> exhausted;
};
// The answer to the report seq, or nullopt unless it is readable, has errcode 0 and names seq.
std::optional<ReportAnswer> readReportAnswer(std::string_view body, std::string_view key, std::uint64_t seq);

// Where reports go by default: url with the last segment of its path replaced by "usage", its query
// and fragment dropped; empty when url is no URL.
std::string usageUrlBeside(std::string_view authUrl);

}  // namespace usage
