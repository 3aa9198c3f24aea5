#pragma once
#include <zlib.h>

#include <cstddef>
#include <span>
#include <string>

namespace httpproxy {

// Decodes a gzip-coded body piece by piece through the caller's buffers, so a body of any size passes
// in bounded memory. Concatenated gzip members decode as one stream, as gzip(1) does.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // The next coded bytes; they must stay valid until pending() is 0.
  void feed(std::span<const char> coded);
  std::size_t pending() const { return stream_.avail_in; }

  struct Step {
    std::size_t produced = 0;
    std::string error;  // empty while the data is sound
  };
  // Decodes what fits into out. Call again while pending() is not 0 or out came back full.
  Step decode(std::span<char> out);

  // At the body's end: empty when the last member ended cleanly, else the error to report.
  std::string finish() const;

 private:
  std::size_t produced(std::span<char> out) const;

  z_stream stream_{};
  bool ready_ = false;         // inflateInit2 succeeded
  bool betweenMembers_ = true;  // no member has begun, or the last one ended
};

}  // namespace httpproxy
