#pragma once
// The kernel's TCP counters that tell a dropped SYN or a full accept queue from a slow server:
// machine-wide, so a run reports how much each grew while it ran.
#include <cstdint>

namespace loadgen {

struct NetCounters {
  std::uint64_t listenDrops = 0;  // handshakes dropped at a listener (a full accept queue among them)
  std::uint64_t synRetrans = 0;   // SYNs sent again after getting no answer
};

NetCounters readNetCounters();

}  // namespace loadgen
