#pragma once
// CPU time and resident memory of a server under test, summed over the process and all its
// descendants: some servers fork workers, and each worker's share is part of the server's cost.
#include <cstdint>

namespace loadgen {

struct ProcUsage {
  double cpuSeconds = 0;    // user + system, including reaped children
  std::uint64_t rssKiB = 0;  // VmRSS: shared pages count once in every process
  std::uint64_t pssKiB = 0;  // proportional set size: shared pages split among their sharers
  int processes = 0;
};

ProcUsage procUsage(int rootPid);

}  // namespace loadgen
