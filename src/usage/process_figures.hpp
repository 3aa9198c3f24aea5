#pragma once
#include <cstdint>

namespace usage {

// What the kernel says of this process at the call.
struct ProcessFigures {
  std::uint64_t openDescriptors = 0;
  std::uint64_t residentBytes = 0;
  double cpuSeconds = 0;  // user and system
};

ProcessFigures readProcessFigures();

}  // namespace usage
