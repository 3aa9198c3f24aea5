#pragma once
#include <string_view>

namespace runtime {

// The node's version, which the banner, the status page and the package all show: the top CMakeLists's
// project VERSION, written into the build tree's version.cpp when the build is configured.
std::string_view version();

}  // namespace runtime
