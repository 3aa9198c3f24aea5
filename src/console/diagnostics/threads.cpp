#include <filesystem>
#include <sstream>

#include "base/gauges.hpp"
#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "console/diagnostics/whole_file.hpp"

namespace console::diagnostics {

namespace {

// "<state> <name>" of a thread from its stat line; the name stands in parentheses and may hold any
// character, so the state is found after the last closing one.
std::string stateAndName(const std::string& tid) {
  const auto stat = readWholeFile("/proc/self/task/" + tid + "/stat");
  if (!stat) return "? (gone)";
  const std::size_t open = stat->find('(');
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat->size()) return "?";
  return std::string(1, (*stat)[close + 2]) + " " + stat->substr(open + 1, close - open - 1);
}

}  // namespace

Response threadsPage(const Request&) {
  std::ostringstream out;
  out << "# event loops: the workers, and the main flow that runs the last SOCKS5 listener\n"
      << "loop\tthread\tconnections\ttasks\n";
  int index = 0;
  for (const base::WorkerLoad* load : base::workerLoads())
    out << index++ << "\t" << load->thread.load() << "\t" << load->connections.load() << "\t" << load->tasks.load()
        << "\n";

  out << "\n# threads of the process\nthread\tstate\tname\n";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string tid = entry.path().filename().string();
    out << tid << "\t" << stateAndName(tid) << "\n";
  }
  return plainAnswer(out.str());
}

}  // namespace console::diagnostics
