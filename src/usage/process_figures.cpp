/*
 * Asks Linux for the process's own figures afresh at each call, taking descriptors and memory from
 * /proc and CPU time from getrusage. A figure that cannot be read is 0, not an error.
 */
#include "usage/process_figures.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace usage {

namespace {

std::uint64_t countDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  std::uint64_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // the directory's own descriptor
}

std::uint64_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  // statm counts in pages: 2,560 resident pages of 4,096 bytes give 10,485,760.
  return read == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

ProcessFigures readProcessFigures() {
  // Zeroed first, so the CPU time is 0 should getrusage fail.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return {countDescriptors(), residentBytes(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace usage
