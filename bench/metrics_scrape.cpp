// The metrics page for many accounts: the CPU time one scrape takes to write and its size.
//   usage: metrics_scrape [ACCOUNTS [SERVICES_PER_ACCOUNT]]   prints "<median CPU ms> <bytes>"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "usage/meter.hpp"
#include "usage/metrics.hpp"

namespace {

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int accounts = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int services = std::clamp(argc > 2 ? std::atoi(argv[2]) : 1, 1, static_cast<int>(usage::kServices));
  // Account names as long as a typical generated one; byte counts of a busy month.
  for (int a = 0; a < accounts; ++a) {
    char user[32];
    std::snprintf(user, sizeof user, "customer-%06d", a);
    for (int s = 0; s < services; ++s) {
      usage::Meter m(user, static_cast<usage::Service>(s));
      m.up(1234567890ULL + a);
      m.down(98765432101ULL + a);
    }
  }
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int run = 0; run < 7; ++run) {
    const double start = threadCpuMs();
    const std::string text = usage::scrape();
    ms.push_back(threadCpuMs() - start);
    bytes = text.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.1f %zu\n", ms[ms.size() / 2], bytes);
}
