/*
 * Reads archives through outside programs and turns their output into listings. Commands run in a
 * shell with their standard output captured whole; a failed start or a nonzero exit becomes
 * nullopt. The dump script's output is parsed front to back: a name line and a size line per
 * entry, then either a compressed size line or the content itself.
 */
#include "zip_readers.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/wait.h>

namespace runtime::test {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::optional<std::string> runCapturing(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  // A process killed by a signal counts as failed too. What it had printed is dropped, so a
  // partial listing cannot pass for a whole one.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Without a newline left, both arguments stay as they were.
bool takeLine(std::string_view& in, std::string& line) {
  const std::size_t end = in.find('\n');
  if (end == std::string_view::npos) return false;
  line.assign(in.substr(0, end));
  in.remove_prefix(end + 1);
  return true;
}

std::optional<std::vector<ZipListing>> runPython(const std::string& archive, bool sizesOnly) {
  const auto out = runCapturing(std::string(RELAYNODE_PYTHON) + " " + quoted(ZIP_DUMP_SCRIPT) + " " +
                                quoted(archive) + (sizesOnly ? " --sizes" : ""));
  if (!out) return std::nullopt;
  std::vector<ZipListing> entries;
  std::string_view rest = *out;
  while (!rest.empty()) {
    ZipListing entry;
    std::string size;
    if (!takeLine(rest, entry.name) || !takeLine(rest, size)) return std::nullopt;
    entry.size = std::stoull(size);
    if (sizesOnly) {
      std::string compressed;
      if (!takeLine(rest, compressed)) return std::nullopt;
      entry.compressedSize = std::stoull(compressed);
    } else {
      // The content is taken by its length, not by lines, because a log has newlines of its own.
      // Fewer bytes than announced make the whole result nullopt.
      if (rest.size() < entry.size) return std::nullopt;
      entry.content.assign(rest.substr(0, entry.size));
      rest.remove_prefix(entry.size);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::optional<std::vector<ZipListing>> readWithPython(const std::string& archive) {
  return runPython(archive, false);
}

std::optional<std::vector<ZipListing>> listWithPython(const std::string& archive) {
  return runPython(archive, true);
}

bool unzipTestPasses(const std::string& archive) {
  return runCapturing("unzip -tqq " + quoted(archive)).has_value();
}

}  // namespace runtime::test
