#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The fixed records around the one deflated entry of a log archive. The entry is streamed, so its sums
// follow the data in a descriptor; it carries no time stamp, attributes, extra fields or comments.
// Zip64 is used only when the sizes or the directory offset might not fit 32 bits: a day's log on a busy
// node can pass 4 GiB, and failing would leave that log unarchived for good.
namespace zip {

struct ZipEntrySums {
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
};

// Whether an entry of at most `compressedBound` deflated bytes needs the zip64 records.
bool zipNeedsZip64(std::string_view name, std::uint64_t compressedBound);
// True if every value the plain (32-bit) records must hold fits them.
bool zipFits32(const ZipEntrySums& sums, std::uint64_t directoryOffset);

std::string zipLocalHeader(std::string_view name, bool zip64);
std::string zipDataDescriptor(const ZipEntrySums& sums, bool zip64);
// The central directory of the one entry and the end records, for a directory written at `directoryOffset`.
std::string zipDirectory(std::string_view name, const ZipEntrySums& sums, bool zip64,
                         std::uint64_t directoryOffset);

}  // namespace zip
