#pragma once
#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

namespace account {

// Strict JSON reader that, unlike the library's own, keeps "-0" apart from "0": the answer rules
// refuse a negative zero "errcode". Empty text, bad UTF-8 and trailing non-blank text are errors.
std::optional<boost::json::value> readJson(std::string_view text);

}  // namespace account
