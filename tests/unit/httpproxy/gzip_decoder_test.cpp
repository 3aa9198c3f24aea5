// The streaming gzip decoder through small buffers: whole bodies, concatenated members, and damage.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "httpproxy/bodies/gzip_decoder.hpp"

namespace {

using httpproxy::GzipDecoder;

// Makes one complete gzip member. The buffer has deflateBound's worst-case size, so a single
// deflate call with Z_FINISH must reach the end of the stream.
std::string gzip(const std::string& plain) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = uInt(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Feeds coded in pieces of inStep bytes and decodes through an outStep-byte buffer, as the relay does.
struct Decoded {
  std::string plain;
  std::string error;
};
Decoded decodeInPieces(const std::string& coded, std::size_t inStep, std::size_t outStep) {
  GzipDecoder d;
  Decoded r;
  std::vector<char> out(outStep);
  for (std::size_t at = 0; at < coded.size(); at += inStep) {
    d.feed(std::span(coded).subspan(at, std::min(inStep, coded.size() - at)));
    GzipDecoder::Step step;
    // A full output buffer may mean that the decoder holds more output although no input is
    // pending, so both conditions keep the loop going.
    do {
      step = d.decode(out);
      r.plain.append(out.data(), step.produced);
      if (!step.error.empty()) {
        r.error = step.error;
        return r;
      }
    } while (d.pending() > 0 || step.produced == out.size());
  }
  // Only finish can tell a truncated body from a complete one. An empty body skips the loop and
  // comes straight here.
  r.error = d.finish();
  return r;
}

// Runs of 64 bytes alternate: 0 to 63 use the letters a to d, 64 to 127 any byte value. A fixed
// seed repeats the same text.
std::string randomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Half words, half noise: compressible but not trivially.
  for (std::size_t i = 0; i < n; ++i) s[i] = (i / 64) % 2 ? char(rng()) : char('a' + rng() % 4);
  return s;
}

TEST(GzipDecoder, WholeBodyThroughAnyBufferSizes) {
  const std::string plain = randomText(200000, 1);
  const std::string coded = gzip(plain);
  using Steps = std::pair<std::size_t, std::size_t>;
  for (const auto& [in, out] : {Steps{1, 7}, Steps{13, 1}, Steps{4096, 4096}, Steps{coded.size(), 100000}}) {
    const auto r = decodeInPieces(coded, in, out);
    EXPECT_EQ(r.error, "") << in << "/" << out;
    EXPECT_TRUE(r.plain == plain) << in << "/" << out;
  }
}

TEST(GzipDecoder, ConcatenatedMembersAndEmptyBody) {
  // Pieces of 5 bytes split each 10-byte member header, and the empty middle member must not end
  // the body.
  const auto r = decodeInPieces(gzip("first ") + gzip("") + gzip("second"), 5, 3);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.plain, "first second");
  EXPECT_EQ(decodeInPieces("", 1, 1).error, "");
}

TEST(GzipDecoder, DamageIsReported) {
  const std::string coded = gzip(randomText(5000, 2));
  // The trailer is a 4-byte CRC and a 4-byte length, so this cut removes the length; the next ends
  // inside the header.
  EXPECT_EQ(decodeInPieces(coded.substr(0, coded.size() - 4), 64, 64).error, "unexpected EOF");
  EXPECT_EQ(decodeInPieces(coded.substr(0, 5), 64, 64).error, "unexpected EOF");

  std::string corrupt = coded;
  corrupt[0] = 'x';  // not a gzip header
  EXPECT_NE(decodeInPieces(corrupt, 64, 64).error.find("gzip: "), std::string::npos);

  corrupt = coded;
  corrupt[corrupt.size() - 6] ^= 0x55;  // the CRC no longer matches
  EXPECT_NE(decodeInPieces(corrupt, 64, 64).error.find("gzip: "), std::string::npos);

  EXPECT_NE(decodeInPieces(gzip("ok") + "trailing junk", 64, 64).error.find("gzip: "), std::string::npos);
}

}  // namespace
