#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace authsvc {

// Bounds of what a node may report at once; a report beyond them is refused whole.
inline constexpr std::size_t kMaxReportBody = 16 * 1024 * 1024;  // hex text
inline constexpr std::size_t kMaxReportEntries = 100000;
inline constexpr std::size_t kMaxReportId = 255;  // bytes of a user id or a node id
inline constexpr std::uint64_t kMaxReportBytes = std::uint64_t{1} << 53;  // up and down stay below it

struct UsageEntry {
  std::string user;
  std::uint64_t up = 0;    // client to target
  std::uint64_t down = 0;  // target to client
  bool operator==(const UsageEntry&) const = default;
};

// One node's byte deltas. (node, boot, seq) names the report: a node sends its reports in order, each
// after the one before was taken, so a seq at or below one already taken from that boot is a repeat.
struct UsageReport {
  std::string node;
  std::string boot;  // 16 lowercase hex digits
  std::uint64_t seq = 0;
  std::int64_t time = 0;            // Unix seconds the deltas were taken at
  std::vector<UsageEntry> entries;  // one per user, ordered by user id
};

struct DecodedReport {
  std::optional<UsageReport> report;
  std::string problem;
};

// The report in a request body: hex text of the XXTEA encryption of its JSON under key. Entries of one
// user are added together.
DecodedReport decodeReport(std::string_view body, std::string_view key);

// The answer to a report taken (or taken before): hex text of the encrypted JSON.
std::string reportAnswer(std::uint64_t seq, const std::vector<std::string>& exhausted, std::string_view key);

}  // namespace authsvc
