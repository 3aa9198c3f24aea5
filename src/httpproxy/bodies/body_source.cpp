/*
 * Serves fixed bytes by copying from a shrinking view; once it is empty, reads return size 0
 * without error, meaning the end.
 */
#include "httpproxy/bodies/body_source.hpp"

#include <algorithm>

namespace httpproxy {

boost::asio::awaitable<Piece> FixedBody::read(std::span<char> out) {
  const std::size_t n = std::min(out.size(), rest_.size());
  std::copy_n(rest_.data(), n, out.data());
  rest_.remove_prefix(n);
  co_return Piece{n, {}};
}

}  // namespace httpproxy
