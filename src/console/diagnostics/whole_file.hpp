#pragma once
#include <optional>
#include <string>

namespace console::diagnostics {

// The whole of a file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace console::diagnostics
