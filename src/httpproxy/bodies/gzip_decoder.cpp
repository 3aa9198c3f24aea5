#include "httpproxy/bodies/gzip_decoder.hpp"

namespace httpproxy {

namespace {
constexpr int gzipOnly = 16 + MAX_WBITS;
}

GzipDecoder::GzipDecoder() { ready_ = inflateInit2(&stream_, gzipOnly) == Z_OK; }

std::size_t GzipDecoder::produced(std::span<char> out) const { return out.size() - stream_.avail_out; }

GzipDecoder::~GzipDecoder() {
  if (ready_) inflateEnd(&stream_);
}

void GzipDecoder::feed(std::span<const char> coded) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  stream_.avail_in = static_cast<uInt>(coded.size());
}

GzipDecoder::Step GzipDecoder::decode(std::span<char> out) {
  if (!ready_) return {0, "gzip: out of memory"};
  stream_.next_out = reinterpret_cast<Bytef*>(out.data());
  stream_.avail_out = static_cast<uInt>(out.size());
  // Within a member zlib may hold decoded bytes back for want of room, so it is asked again even
  // when all input is taken.
  while (stream_.avail_out > 0 && (stream_.avail_in > 0 || !betweenMembers_)) {
    if (betweenMembers_ && stream_.total_in > 0 && inflateReset(&stream_) != Z_OK) return {0, "gzip: reset failed"};
    betweenMembers_ = false;
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      betweenMembers_ = true;
      continue;
    }
    if (rc == Z_BUF_ERROR) break;  // needs more input
    if (rc != Z_OK) return {produced(out), std::string("gzip: ") + (stream_.msg ? stream_.msg : "invalid data")};
  }
  return {produced(out), {}};
}

std::string GzipDecoder::finish() const { return betweenMembers_ ? std::string() : "unexpected EOF"; }

}  // namespace httpproxy
