#include "net_counters.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace loadgen {

// /proc/net/netstat pairs a line of names with a line of values for each group.
NetCounters readNetCounters() {
  NetCounters c;
  std::ifstream in("/proc/net/netstat");
  for (std::string names, values; std::getline(in, names) && std::getline(in, values);) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;) {
      if (name == "ListenDrops") c.listenDrops = std::stoull(value);
      if (name == "TCPSynRetrans") c.synRetrans = std::stoull(value);
    }
  }
  return c;
}

}  // namespace loadgen
