#include "proc_usage.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace loadgen {
namespace {

struct Stat {
  int ppid = 0;
  double ticks = 0;
};

// /proc/<pid>/stat: the command name may hold blanks and parentheses, so fields count from the last ')'.
bool readStat(int pid, Stat& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
  if (f.size() < 15) return false;
  // f[0] is field 3 (state): ppid is field 4, utime..cstime are fields 14..17.
  out.ppid = std::stoi(f[1]);
  out.ticks = std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14]);
  return true;
}

// The kB figure of the line that starts with `key` in a /proc file of `pid`.
std::uint64_t kibField(int pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  return 0;
}

}  // namespace

ProcUsage procUsage(int rootPid) {
  if (rootPid <= 0) return {};
  std::map<int, Stat> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (Stat st; readStat(std::stoi(name), st)) all.emplace(std::stoi(name), st);
  }
  std::vector<int> tree{rootPid};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, st] : all)
      if (st.ppid == tree[i]) tree.push_back(pid);
  ProcUsage u;
  const double hz = double(sysconf(_SC_CLK_TCK));
  for (int pid : tree) {
    if (!all.count(pid)) continue;
    u.cpuSeconds += all[pid].ticks / hz;
    u.rssKiB += kibField(pid, "status", "VmRSS:");
    u.pssKiB += kibField(pid, "smaps_rollup", "Pss:");
    ++u.processes;
  }
  return u;
}

}  // namespace loadgen
