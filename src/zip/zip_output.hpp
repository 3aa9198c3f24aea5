#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zip {

// The archive file behind a 4096-byte buffer. Every failure is reported, because the caller removes the
// log only once its archive is known to be complete on disk.
class ZipOutput {
 public:
  ZipOutput() = default;
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;
  ~ZipOutput();

  // Creates or truncates the file, mode 0666 before the umask.
  bool open(const std::string& path);
  bool put(std::string_view bytes);
  // Free room at the end of the buffer, writing the buffer out first when it is full; empty on failure.
  std::span<unsigned char> room();
  void commit(std::size_t n);
  // Bytes handed over so far, written out or still buffered.
  std::uint64_t offset() const { return written_ + used_; }
  // Writes out what is buffered and closes; true only if both went through.
  bool close();

 private:
  bool drain();

  int fd_ = -1;
  std::array<unsigned char, 4096> buffer_{};
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace zip
