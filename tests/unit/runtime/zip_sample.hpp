#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <zlib.h>

// Sources for the archive tests, and the reference deflate their entries are compared with.
namespace runtime::test {

// Log-like lines, varied enough that the deflate output spans many 4096-byte buffers.
inline std::string sampleLog(std::size_t bytes) {
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < bytes) {
    out.append("[2024-02-29 13:").append(std::to_string(10 + rng() % 50)).append(":");
    out.append(std::to_string(10 + rng() % 50)).append("] user:u").append(std::to_string(rng() % 5000));
    out.append(",from:203.0.113.").append(std::to_string(rng() % 256)).append(":");
    out.append(std::to_string(1024 + rng() % 60000)).append(",out:198.51.100.7:20001,to:192.0.2.");
    out.append(std::to_string(rng() % 256)).append(":443\r\n");
  }
  out.resize(bytes);
  return out;
}

// Bytes deflate cannot shrink, so the entry comes out larger than its source.
inline std::string noise(std::size_t bytes) {
  std::mt19937 rng(11);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Raw deflate at level 5 in a single call: what the entry's data must equal however the input was fed.
inline std::string oneShotDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace runtime::test
