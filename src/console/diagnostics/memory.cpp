/*
 * Reports memory use as plain text from two sources: the allocator's own counters, and the
 * resident sizes the kernel gives for the whole process. The second part can fail without losing
 * the first.
 */
#include <malloc.h>

#include <sstream>
#include <string_view>

#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "console/diagnostics/whole_file.hpp"

namespace console::diagnostics {

namespace {

// "Rss:" and "Pss:" of the process, in kB, from the kernel's summary of its mappings.
void residentSizes(std::ostringstream& out) {
  const auto rollup = readWholeFile("/proc/self/smaps_rollup");
  if (!rollup) {
    out << "(smaps_rollup unreadable)\n";
    return;
  }
  std::istringstream lines(*rollup);
  // The colon in the prefix matters: it keeps out longer field names such as "Pss_Anon:". Matching
  // lines are passed on as the kernel wrote them.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Rss:") || line.starts_with("Pss:")) out << line << "\n";
}

}  // namespace

Response memoryPage(const Request&) {
  // Taken before the page's text is built, so that buffer is not in the figures.
  const struct mallinfo2 m = mallinfo2();
  std::ostringstream out;
  out << "# allocator: glibc malloc, all arenas (bytes)\n"
      << "arena " << m.arena << "\t\theap taken from the system with brk\n"
      << "hblkhd " << m.hblkhd << "\t\ttaken with mmap\n"
      << "uordblks " << m.uordblks << "\t\tin use\n"
      << "fordblks " << m.fordblks << "\t\tfree in the heap\n"
      << "keepcost " << m.keepcost << "\t\treleasable from the top of the heap\n"
      << "ordblks " << m.ordblks << "\t\tfree chunks\n"
      << "hblks " << m.hblks << "\t\tmmapped chunks\n"
      << "\n# process\n";
  residentSizes(out);
  return plainAnswer(out.str());
}

}  // namespace console::diagnostics
