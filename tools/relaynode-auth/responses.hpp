#pragma once
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>
#include <string_view>

namespace authsvc {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// An answer to req with the body given, keeping the connection when the client asked to.
Response respond(const Request& req, boost::beast::http::status status, std::string_view type, std::string body);

// An answer whose body is the status's reason phrase.
Response text(const Request& req, boost::beast::http::status status);

}  // namespace authsvc
