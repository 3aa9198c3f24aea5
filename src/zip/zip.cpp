/*
 * Packs one file into a ZIP archive as a single deflated entry, reading and writing it in pieces
 * so that its size does not matter to memory. CompressZip writes the records in archive order:
 * local header, compressed data, data descriptor, directory. The checksum and sizes are known only
 * once the data has passed through, so they follow it in the descriptor and the directory. Any
 * step that fails ends the work with false.
 */
#include "zip/zip.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "zip/zip_output.hpp"
#include "zip/zip_records.hpp"

namespace zip {

namespace {

constexpr int kLevel = 5;
constexpr int kRawWindowBits = -15;  // negative: raw deflate, no zlib wrapper inside the ZIP entry
constexpr int kMemLevel = 8;
constexpr std::size_t kChunk = 32 * 1024;

// Owns the descriptor, which is negative when the open failed. O_NOFOLLOW makes the open fail if
// the last part of the path is a symbolic link.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Owns one zlib stream for one entry. Check ready() before use; copying is barred because two
// owners would end the same zlib state.
class RawDeflate {
 public:
  RawDeflate() {
    ready_ = deflateInit2(&z_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  RawDeflate(const RawDeflate&) = delete;
  RawDeflate& operator=(const RawDeflate&) = delete;
  ~RawDeflate() {
    if (ready_) deflateEnd(&z_);
  }
  bool ready() const { return ready_; }
  std::uint64_t bound(std::uint64_t size) { return deflateBound(&z_, size); }
  std::uint64_t totalIn() const { return z_.total_in; }
  std::uint64_t totalOut() const { return z_.total_out; }

  // Feeds `size` bytes (none with finish) and moves all output zlib has ready into `out`.
  bool feed(unsigned char* data, std::size_t size, bool finish, ZipOutput& out) {
    z_.next_in = data;
    z_.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    // Output that fills the room may have more behind it, so deflate is called again with new room
    // until some is left over. Such an extra call may find nothing to do and return Z_BUF_ERROR,
    // which is harmless; only Z_STREAM_ERROR stops the loop.
    do {
      const std::span<unsigned char> room = out.room();
      if (room.empty()) return false;
      z_.next_out = room.data();
      z_.avail_out = static_cast<uInt>(room.size());
      rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return false;
      out.commit(room.size() - z_.avail_out);
    } while (z_.avail_out == 0);
    // When finishing, anything but Z_STREAM_END means the deflate stream is incomplete.
    return !finish || rc == Z_STREAM_END;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

// Retries a read interrupted by a signal. It may return fewer bytes than asked; 0 is the end of
// the file and a negative value an error.
ssize_t readChunk(int fd, unsigned char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

bool CompressZip(const std::string& source, const std::string& target) {
  const ReadOnlyFile in(source);
  if (in.fd() < 0) return false;
  ZipOutput out;
  if (!out.open(target)) return false;
  struct stat st {};
  RawDeflate deflater;
  if (::fstat(in.fd(), &st) != 0 || !deflater.ready()) return false;

  // The header goes out before the compressed size is known, so the choice rests on the largest
  // size zlib could produce from the file's present length. The descriptor and directory must
  // follow the same choice.
  const bool zip64 = zipNeedsZip64(source, deflater.bound(static_cast<std::uint64_t>(st.st_size)));
  if (!out.put(zipLocalHeader(source, zip64))) return false;

  ZipEntrySums sums;
  sums.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::array<unsigned char, kChunk> chunk;
  // The empty read at the end is what finishes the stream: 70,000 bytes may come as 32,768,
  // 32,768, 4,464 and 0. An empty file goes straight to that last step.
  for (;;) {
    const ssize_t n = readChunk(in.fd(), chunk.data(), chunk.size());
    if (n < 0) return false;
    const auto size = static_cast<std::size_t>(n);
    sums.crc = static_cast<std::uint32_t>(crc32(sums.crc, chunk.data(), static_cast<uInt>(size)));
    if (!deflater.feed(chunk.data(), size, size == 0, out)) return false;
    if (size == 0) break;
  }
  // Taken from zlib, not from fstat, so they match the bytes really read even if the file changed
  // meanwhile.
  sums.size = deflater.totalIn();
  sums.compressedSize = deflater.totalOut();

  if (!out.put(zipDataDescriptor(sums, zip64))) return false;
  // Where the directory will start, so it must be read before the directory is written.
  const std::uint64_t directoryOffset = out.offset();
  // A source that grew past what the plain records can hold while it was read must not end in a
  // damaged archive that passes for complete.
  if (!zip64 && !zipFits32(sums, directoryOffset)) return false;
  if (!out.put(zipDirectory(source, sums, zip64, directoryOffset))) return false;
  return out.close();
}

}  // namespace zip
