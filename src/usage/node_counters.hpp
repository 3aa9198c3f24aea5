#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

// Node-wide counters of logins and of the authorization service, changed without a lock.
namespace usage {

// Why a login was refused.
enum class Refusal : std::uint8_t { service, other, throttle };
inline constexpr std::array<std::string_view, 3> kRefusalNames{"service", "other", "throttle"};

// The upper bounds, in seconds, of the authorization query's latency buckets.
inline constexpr std::array<double, 10> kLatencyBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5, 30};

struct NodeCounters {
  std::atomic<std::uint64_t> loginsAccepted{0};
  std::array<std::atomic<std::uint64_t>, kRefusalNames.size()> loginsRefused{};
  std::atomic<std::uint64_t> cacheHits{0};  // logins the cache answered without asking the service
  // Not cumulative: bucket i counts queries of at most kLatencyBounds[i] and above the bound before it;
  // the last one counts those above every bound.
  std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> queryBuckets{};
  std::atomic<std::uint64_t> queryMicroseconds{0};
};

NodeCounters& counters();

void countRefusal(Refusal why);
void countQuery(std::chrono::steady_clock::duration took);

}  // namespace usage
