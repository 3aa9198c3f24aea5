#include "console/diagnostics/whole_file.hpp"

#include <fstream>
#include <sstream>

namespace console::diagnostics {

// Read to the end rather than by size: files under /proc report a size of 0.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace console::diagnostics
