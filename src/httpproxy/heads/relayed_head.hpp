#pragma once
#include <boost/beast/http/message.hpp>

namespace httpproxy {

// The head the client gets for a relayed response: HTTP/1.1, the status code with its standard reason
// phrase (the target's own only for a code without one), and every header with all its values in
// order, except the ones this hop frames itself (Transfer-Encoding, Connection, Keep-Alive) and, for a
// body decoded from gzip, Content-Encoding and Content-Length.
boost::beast::http::response_header<> relayedHead(const boost::beast::http::response_header<>& from,
                                                  bool decodedGzip);

}  // namespace httpproxy
