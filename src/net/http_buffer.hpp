#pragma once
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace net {

// The most we hold of what an HTTP peer sends that is not body data: a request or status line with its
// head, a chunk-size line with its extensions, a trailer section. Body bytes stream through and never
// count against it.
inline constexpr std::size_t kHttpFramingCeiling = 64 * 1024;

// The read buffer of one HTTP connection. Beast parses framing in place, so an endless line piles up
// here; this buffer never grows past ceiling, and a read that would need more fails instead. Give the
// parser a header limit no larger than the ceiling, so that an oversized head keeps its own error.
boost::beast::flat_buffer httpReadBuffer(std::size_t ceiling = kHttpFramingCeiling);

// Whether a read failed because the peer's framing crossed its ceiling: a head past the parser's header
// limit, or anything else past the buffer's.
bool overCeiling(const boost::system::error_code& ec);

}  // namespace net
