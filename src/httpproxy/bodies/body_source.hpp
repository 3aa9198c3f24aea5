#pragma once
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace httpproxy {

// The buffer every body and every tunnel of the HTTP proxy moves through, a piece at a time: one TLS
// record's worth.
inline constexpr std::size_t kPieceSize = 16 * 1024;
using PieceBuffer = std::array<char, kPieceSize>;

// The next bytes of a body, or none once it has ended; an error ends it too (after the bytes it brings).
struct Piece {
  std::size_t size = 0;
  std::string error;
};

// Where a relayed response's body comes from.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual boost::asio::awaitable<Piece> read(std::span<char> out) = 0;
  // Lets go of whatever the body came from; the words of a failure, empty on success.
  virtual std::string close() { return {}; }
  // Whether the body broke off because its sender's framing (a chunk-size line, a trailer section)
  // crossed the ceiling of what we hold.
  virtual bool overran() const { return false; }
};

// A body the node makes itself: the refusal's constant or an error text. Each answer reads through a
// reader of its own; the bytes are never copied into it.
class FixedBody final : public BodySource {
 public:
  explicit FixedBody(std::string_view bytes) : rest_(bytes) {}
  boost::asio::awaitable<Piece> read(std::span<char> out) override;

 private:
  std::string_view rest_;
};

}  // namespace httpproxy
