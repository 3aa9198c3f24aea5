#pragma once
#include <string>
#include <string_view>

namespace base {

// Double-quoted text with escapes: printable UTF-8 kept, quotes and backslashes escaped, control
// characters as \a \b \f \n \r \t \v or \xNN, invalid bytes as \xNN, other non-printables as \uNNNN.
std::string quote(std::string_view text);

// The text with every control byte (below 0x20, and 0x7F) written as \xNN, so text that came from a
// client can never start a line of its own in a log; everything else unchanged.
std::string oneLine(std::string_view text);

}  // namespace base
