#pragma once
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>

#include "httpserver/server.hpp"

namespace httpserver {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A request handled as a whole: small requests read into memory, one response made for each, or none,
// which closes the connection unanswered.
using Respond = std::function<asio::awaitable<std::optional<Response>>(Request&, Connection&)>;

// The handler for such routes. A body beyond bodyLimit gets 413, framing beyond the connection's ceiling
// 400, and the connection is closed; so is one whose body is not in by its deadline. The response
// goes out in the request's HTTP version, with its length, and keeps the connection when both sides agree.
Handler wholeRequests(Respond respond, std::uint64_t bodyLimit);

// A plain-text answer ("text/plain; charset=utf-8").
Response textResponse(http::status status, std::string body);

}  // namespace httpserver
