/*
 * Creates the capped read buffer for HTTP framing and recognises the two Beast errors that mean a
 * peer went over.
 */
#include "net/http_buffer.hpp"

#include <boost/beast/http/error.hpp>

namespace net {

boost::beast::flat_buffer httpReadBuffer(std::size_t ceiling) { return boost::beast::flat_buffer(ceiling); }

bool overCeiling(const boost::system::error_code& ec) {
  namespace http = boost::beast::http;
  return ec == http::error::buffer_overflow || ec == http::error::header_limit;
}

}  // namespace net
