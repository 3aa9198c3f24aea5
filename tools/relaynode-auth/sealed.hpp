#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace authsvc {

// What travels between nodes and the service: lowercase hex text of the XXTEA encryption under the
// shared key.
std::string seal(std::string_view plain, std::string_view key);

// The plain text of a sealed text; nullopt when it is not hex or does not decrypt under key.
std::optional<std::string> unseal(std::string_view hex, std::string_view key);

}  // namespace authsvc
