#pragma once
#include <ctime>
#include <string>

namespace base {

// Local time of a given instant through strftime.
std::string formatLocal(std::time_t t, const char* format);

}  // namespace base
