#pragma once
#include <chrono>

namespace base {

// A time limit that tests may shorten: the whole seconds in the environment variable `variable` when it
// holds a number above 0, else `normal`. No setting of the node's: only tests set these variables.
std::chrono::seconds shortenedForTests(const char* variable, std::chrono::seconds normal);

}  // namespace base
