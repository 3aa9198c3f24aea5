#pragma once
#include <optional>
#include <span>
#include <string>

namespace console {

// Fills out from the system's cryptographic random source; false if it could not.
bool randomBytes(std::span<unsigned char> out);
// A version-4 UUID in its 36-character lowercase text form.
std::optional<std::string> newSessionId();

}  // namespace console
