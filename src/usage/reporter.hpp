#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace usage {

// Reads the RELAYNODE_USAGE_* and RELAYNODE_NODE_ID environment once: empty when it is absent or
// valid, else the one line to print before the node stops.
std::string readReporterSettings();
bool reporting();

// What the node does with an account the service names as out of quota.
using Cut = void (*)(const std::string& user);

// Samples the live meters every few seconds and, when reporting, reports the accounts' byte deltas
// at the interval; runs for the life of the process.
boost::asio::awaitable<void> runUsage(Cut cut);

// Takes everything counted so far into a report and sends the backlog, for at most limit: true when
// nothing is left unsent.
boost::asio::awaitable<bool> flushUsage(std::chrono::seconds limit);

struct ReporterFigures {
  std::uint64_t sent = 0;     // reports the service took
  std::uint64_t failed = 0;   // attempts it did not answer ok
  std::uint64_t dropped = 0;  // reports given up for room
  std::uint64_t backlog = 0;  // reports waiting now
};
ReporterFigures reporterFigures();

}  // namespace usage
