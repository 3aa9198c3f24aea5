#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Independent readers of the archives the node writes: python's zipfile module and Info-ZIP's unzip.
namespace runtime::test {

struct ZipListing {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;  // filled only by listWithPython
  std::string content;               // filled only by readWithPython
};

// Every entry with its content, as python's zipfile reads it after checking all CRCs; nullopt if it refuses.
std::optional<std::vector<ZipListing>> readWithPython(const std::string& archive);
// Like readWithPython, but without carrying the contents over (for archives too big for memory).
std::optional<std::vector<ZipListing>> listWithPython(const std::string& archive);
// True if "unzip -t" finds the archive sound.
bool unzipTestPasses(const std::string& archive);

}  // namespace runtime::test
