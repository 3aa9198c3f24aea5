#pragma once
#include <string>
#include <string_view>

#include "console/http.hpp"

namespace console {

// Status 200 with an HTML page or a plain message, both UTF-8.
Response htmlAnswer(std::string body);
Response plainAnswer(std::string body);
// Status 302 to location.
Response redirectTo(std::string_view location);
// Any other answer of the diagnostics pages.
Response answerWith(http::status status, std::string_view contentType, std::string body);

}  // namespace console
