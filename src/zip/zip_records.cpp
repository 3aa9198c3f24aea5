/*
 * Builds the byte strings that frame a single deflated entry: a local header before the data, then
 * a descriptor, the central directory and the end records after it. The zip64 choice has to be
 * made before the first byte goes out, since the header already declares it, and the same flag
 * must then be passed to all three builders. The sums are known only after the data, so the header
 * leaves them zero and the later records supply them.
 */
#include "zip/zip_records.hpp"

namespace zip {

namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;

// Upper byte 0 in "version made by": the MS-DOS host, so no attribute mapping applies.
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kZip64ExtraLen = 16;  // original and compressed size
constexpr std::uint32_t kInZip64 = 0xFFFFFFFF;
// Signature 4, shared prefix 10, CRC and two sizes 12, two lengths 4.
constexpr std::uint64_t kPlainHeaderSize = 30;
constexpr std::uint64_t kPlainDescriptorSize = 16;
constexpr std::uint64_t kZip64EndSize = 56;

// Low byte first, as ZIP stores all its numbers; put32 and put64 build on this, so 0x04034b50
// comes out as 50 4b 03 04.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint16_t versionOf(bool zip64) { return zip64 ? kVersionZip64 : kVersion; }

// Version, flags, method, time and date: the run shared by the local and the central header.
void putEntryPrefix(std::string& out, bool zip64) {
  put16(out, versionOf(zip64));
  put16(out, kFlagDescriptor);
  put16(out, kMethodDeflate);
  put16(out, 0);
  put16(out, 0);
}

void putZip64Extra(std::string& out, std::uint64_t size, std::uint64_t compressedSize) {
  put16(out, kZip64ExtraId);
  put16(out, kZip64ExtraLen);
  put64(out, size);
  put64(out, compressedSize);
}

}  // namespace

// The sum is the largest offset the directory could get with plain records. With a 10-byte name
// the overhead is 56, so a bound of 4294967239 already selects zip64: 0xFFFFFFFF itself is the
// marker for "see the zip64 record" and cannot serve as a value.
bool zipNeedsZip64(std::string_view name, std::uint64_t compressedBound) {
  return kPlainHeaderSize + name.size() + compressedBound + kPlainDescriptorSize >= kInZip64;
}

bool zipFits32(const ZipEntrySums& sums, std::uint64_t directoryOffset) {
  return sums.size < kInZip64 && sums.compressedSize < kInZip64 && directoryOffset < kInZip64;
}

std::string zipLocalHeader(std::string_view name, bool zip64) {
  std::string out;
  put32(out, kLocalHeaderSig);
  putEntryPrefix(out, zip64);
  // CRC and both sizes stay zero because the descriptor flag defers them.
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, zip64 ? 4 + kZip64ExtraLen : 0);
  out.append(name);
  // The extra field is what tells a streaming reader that the descriptor holds 64-bit sizes.
  if (zip64) putZip64Extra(out, 0, 0);
  return out;
}

std::string zipDataDescriptor(const ZipEntrySums& sums, bool zip64) {
  std::string out;
  put32(out, kDescriptorSig);
  put32(out, sums.crc);
  if (zip64) {
    // Compressed size comes first here, whereas the zip64 extra field puts the original size
    // first.
    put64(out, sums.compressedSize);
    put64(out, sums.size);
  } else {
    put32(out, static_cast<std::uint32_t>(sums.compressedSize));
    put32(out, static_cast<std::uint32_t>(sums.size));
  }
  return out;
}

std::string zipDirectory(std::string_view name, const ZipEntrySums& sums, bool zip64,
                         std::uint64_t directoryOffset) {
  std::string out;
  put32(out, kCentralHeaderSig);
  // Written twice in effect: this is "version made by", and the prefix begins with "version
  // needed".
  put16(out, versionOf(zip64));
  putEntryPrefix(out, zip64);
  put32(out, sums.crc);
  // The marker sends readers to the extra field, which must therefore hold both sizes, even small
  // ones.
  put32(out, zip64 ? kInZip64 : static_cast<std::uint32_t>(sums.compressedSize));
  put32(out, zip64 ? kInZip64 : static_cast<std::uint32_t>(sums.size));
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, zip64 ? 4 + kZip64ExtraLen : 0);
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, 0);  // the entry starts the archive
  out.append(name);
  if (zip64) putZip64Extra(out, sums.size, sums.compressedSize);
  // Taken before the end records are appended, as they do not belong to the directory: 46 bytes
  // plus the name, and 20 more with the extra field.
  const std::uint64_t directorySize = out.size();

  if (zip64) {
    put32(out, kZip64EndSig);
    // The record's own length leaves out its signature and this field, 12 bytes together, giving
    // 44.
    put64(out, kZip64EndSize - 12);
    put16(out, kVersionZip64);
    put16(out, kVersionZip64);
    put32(out, 0);
    put32(out, 0);
    put64(out, 1);
    put64(out, 1);
    put64(out, directorySize);
    put64(out, directoryOffset);
    put32(out, kZip64LocatorSig);
    put32(out, 0);
    // The zip64 end record starts right behind the directory; the locator lets a reader coming
    // from the end of the file find it.
    put64(out, directoryOffset + directorySize);
    put32(out, 1);
  }

  put32(out, kEndSig);
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(directorySize));
  put32(out, zip64 ? kInZip64 : static_cast<std::uint32_t>(directoryOffset));
  put16(out, 0);
  return out;
}

}  // namespace zip
