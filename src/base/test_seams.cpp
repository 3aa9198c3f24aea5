/*
 * Reads the test variables into a table on the first lookup and answers from it afterwards, so
 * later changes to the environment have no effect. The table is indexed by the numeric value of
 * TestSeam, so a new enumerator needs its variable at the same position in kVariables.
 */
#include "base/test_seams.hpp"

#include <array>
#include <cstdlib>

#include "base/number.hpp"

namespace base {

namespace {

// In the order of TestSeam.
constexpr std::array<const char*, 8> kVariables{
    "RELAYNODE_TEST_HANDSHAKE_SECONDS",  "RELAYNODE_TEST_QUERY_SECONDS",
    "RELAYNODE_TEST_DIAL_SECONDS",       "RELAYNODE_TEST_DENIAL_LOG_SECONDS",
    "RELAYNODE_TEST_TARGET_WAIT_SECONDS", "RELAYNODE_TEST_SESSION_CLOCK_RATE",
    "RELAYNODE_TEST_HANDOVER_SERVING_SECONDS",
    "RELAYNODE_TEST_USAGE_SAMPLE_SECONDS",
};

std::optional<std::uint32_t> read(const char* variable) {
  const char* text = std::getenv(variable);
  const auto n = text ? parseWhole<std::uint32_t>(text) : std::nullopt;
  return n && *n > 0 ? n : std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> testSeam(TestSeam seam) {
  static const auto values = [] {
    std::array<std::optional<std::uint32_t>, kVariables.size()> all{};
    for (std::size_t i = 0; i < kVariables.size(); ++i) all[i] = read(kVariables[i]);
    return all;
  }();
  // at() throws for a seam that has no entry in the table.
  return values.at(static_cast<std::size_t>(seam));
}

std::chrono::seconds shortenedForTests(TestSeam seam, std::chrono::seconds normal) {
  const auto given = testSeam(seam);
  return given ? std::chrono::seconds(*given) : normal;
}

}  // namespace base
