#pragma once
// What the fuzz targets share: a property that fails is a crash, so libFuzzer keeps the input.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

using Bytes = std::span<const std::uint8_t>;

// Holds in every build, NDEBUG or not, unlike assert().
inline void require(bool holds) {
  if (!holds) __builtin_trap();
}

// The node reads a handshake message with one read of at most 1024 bytes, a datagram into 2048.
inline Bytes oneRead(const std::uint8_t* data, std::size_t size, std::size_t limit) {
  return {data, std::min(size, limit)};
}

inline std::string_view text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

inline Bytes bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// What a head parser can hand on as a field value: no line ends, no NUL.
inline bool fieldValue(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

inline bool startsWith(Bytes whole, Bytes head) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// LEN, the name and DST.PORT: a domain destination as a client writes it.
inline std::string domainField(std::string_view name, std::uint16_t port) {
  require(name.size() <= 255);
  std::string wire(1, char(name.size()));
  wire += name;
  wire += char(port >> 8);
  wire += char(port & 0xff);
  return wire;
}

// Judging a message on ever longer reads: "too short" (nullopt) until some length, then one verdict
// that every longer read keeps; a read of longestHeader bytes always decides.
template <class VerdictOf>
void requireStableOverPrefixes(Bytes msg, std::size_t longestHeader, VerdictOf verdictOf) {
  decltype(verdictOf(msg)) settled;
  for (std::size_t k = 0; k <= std::min(msg.size(), longestHeader); ++k) {
    const auto v = verdictOf(msg.first(k));
    if (settled) require(v == settled);
    else settled = v;
  }
  require(settled || msg.size() < longestHeader);
  require(verdictOf(msg) == settled);
}

}  // namespace fuzz
