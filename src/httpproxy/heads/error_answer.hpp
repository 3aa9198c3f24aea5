#pragma once
#include <boost/beast/http/message.hpp>

#include <string>
#include <string_view>

namespace httpproxy {

// The body of the answer to a request whose line names only a path, without its line end.
inline constexpr std::string_view notProxyText = "This is a proxy server. Does not respond to non-proxy requests.";
// The body of the 403 to a request whose target the destination policy refuses.
inline constexpr std::string_view refusedDestinationText = "destination not allowed";

// An answer of the node's own (500 unless told): message and a line end as plain UTF-8 text that
// clients must not sniff.
struct ErrorAnswer {
  boost::beast::http::response_header<> head;
  std::string body;
};
ErrorAnswer errorAnswer(std::string_view message,
                        boost::beast::http::status status = boost::beast::http::status::internal_server_error);

}  // namespace httpproxy
