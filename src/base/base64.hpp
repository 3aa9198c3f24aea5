#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Standard base64 (RFC 4648 alphabet with "+" and "/"), padded to a multiple of four characters.
// Anything else, white space included, does not decode.
std::optional<std::string> decodeBase64(std::string_view text);

// The padded standard encoding of bytes.
std::string encodeBase64(std::string_view bytes);

}  // namespace base
