#pragma once
#include <ctime>
#include <string>

namespace mylib {

// Local date and time "YYYY-MM-DD HH:MM:SS", read from the clock at the call.
std::string GetDateTime();
// Local date "YYYY-MM-DD", read from the clock at the call.
std::string GetDate();
// Local date "YYYY-MM-DD" of a given instant.
std::string dateOf(std::time_t t);

}  // namespace mylib
