#pragma once
#include <boost/system/error_code.hpp>

#include <string>

namespace base {

// The words that fill an error placeholder in a log line: "EOF" for the end of a stream, otherwise the
// system's message with a lower-case first letter ("connection refused").
std::string errorText(const boost::system::error_code& ec);

}  // namespace base
