#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace console {

// The fields of a query string or of a URL-encoded body, in their order. A pair with a bad escape is
// left out and marks the whole text malformed; the pairs that decoded stay readable.
struct Form {
  std::vector<std::pair<std::string, std::string>> fields;
  bool malformed = false;

  std::optional<std::string> first(std::string_view name) const;
};

Form parseForm(std::string_view text);

}  // namespace console
