#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "relay/pipe_pool.hpp"

namespace console::diagnostics {

namespace {

// The kind of a descriptor from what its /proc link reads: "socket:[123]", "pipe:[45]",
// "anon_inode:[eventpoll]", "/dev/null", "/var/log/...".
std::string kindOf(std::string_view target) {
  if (target.starts_with("socket:")) return "socket";
  if (target.starts_with("pipe:")) return "pipe";
  if (target.starts_with("anon_inode:")) {
    target.remove_prefix(11);
    if (target.size() > 2 && target.front() == '[' && target.back() == ']') target = target.substr(1, target.size() - 2);
    return std::string(target);
  }
  if (target.starts_with("/dev/")) return "device";
  if (target.starts_with("/")) return "file";
  return "other";
}

}  // namespace

Response descriptorsPage(const Request&) {
  std::map<std::string, int> kinds;
  int total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;  // a descriptor closed while we look is simply not counted
    const auto target = std::filesystem::read_symlink(entry.path(), gone);
    if (gone) continue;
    ++kinds[kindOf(target.native())];
    ++total;
  }
  std::ostringstream out;
  out << "# open descriptors (this listing holds one of them)\n";
  for (const auto& [kind, n] : kinds) out << kind << "\t" << n << "\n";
  out << "total\t" << total << "\n";
  // Pipes the relays keep between transfers: so many pipe ends are open without any relay holding them.
  out << "pipe ends kept for reuse\t" << 2 * relay::stockedPipes() << "\n";
  return plainAnswer(out.str());
}

}  // namespace console::diagnostics
