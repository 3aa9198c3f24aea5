#pragma once
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace httpproxy {

// The buffer every body and every tunnel of the HTTP proxy moves through, a piece at a time: one TLS
// record's worth.
inline constexpr std::size_t kPieceSize = 16 * 1024;
using PieceBuffer = std::array<char, kPieceSize>;

// The buffer one body is relayed through: a whole piece, or one byte more than a body known to be
// shorter, so that the read which finds its end is the one a whole piece would have made. Small
// requests and answers, the most common, then hold a few bytes for it instead of a piece each.
class BodyBuffer {
 public:
  explicit BodyBuffer(std::optional<std::uint64_t> length)
      : size_(length && *length < kPieceSize ? *length + 1 : kPieceSize),
        bytes_(std::make_unique_for_overwrite<char[]>(size_)) {}
  std::span<char> all() const { return {bytes_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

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
  // How many bytes the body has, when that is known before it is read.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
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
  std::optional<std::uint64_t> length() const override { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace httpproxy
