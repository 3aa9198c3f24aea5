// loadgen: drives a SOCKS5 proxy (or the bare forwarder, or nothing) against its own loopback
// servers and prints one line of results.
#include "modes.hpp"

#include <sys/resource.h>

#include <csignal>
#include <iostream>
#include <map>

int main(int argc, char** argv) {
  using namespace loadgen;
  const auto o = parseOptions(argc, argv);
  if (!o) return 2;
  // Thousands of sockets in idle and churn runs: take all the descriptors the hard limit allows.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  std::signal(SIGPIPE, SIG_IGN);
  const std::map<std::string, int (*)(const Options&)> modes{
      {"bulk", runBulk}, {"paced", runBulk}, {"churn", runChurn},
      {"logins", runLogins}, {"idle", runIdle}, {"udp", runUdp}, {"gets", runGets}};
  const auto it = modes.find(o->mode);
  if (it == modes.end()) {
    std::cerr << "unknown mode " << o->mode << "\n";
    return 2;
  }
  return it->second(*o);
}
