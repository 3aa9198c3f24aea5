#pragma once
#include <ctime>
#include <string>

namespace base {

// The date format of HTTP headers, in English whatever the locale: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::time_t t);

}  // namespace base
