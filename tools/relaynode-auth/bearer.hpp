#pragma once
#include <string_view>

namespace authsvc {

// True when an Authorization header is "Bearer <secret>", the scheme in any case. The comparison takes
// the same time wherever the texts differ.
bool bearerMatches(std::string_view authorization, std::string_view secret);

}  // namespace authsvc
