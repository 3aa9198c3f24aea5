#pragma once
#include <string>
#include <string_view>

namespace runtime {

// Double-quoted text with escapes: printable UTF-8 kept, quotes and backslashes escaped, control
// characters as \a \b \f \n \r \t \v or \xNN, invalid bytes as \xNN, other non-printables as \uNNNN.
std::string quote(std::string_view text);

}  // namespace runtime
