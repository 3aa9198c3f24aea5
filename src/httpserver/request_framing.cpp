#include "httpserver/request_framing.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

namespace httpserver {

namespace http = boost::beast::http;

namespace {

bool tokenChar(char c) {
  static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         marks.find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Appends the codings of one Transfer-Encoding value; false unless it is a plain comma-separated list
// of names. Parameters and folded lines are refused with the rest: another reader may split them
// otherwise than Beast does.
bool appendCodings(std::string_view value, std::vector<std::string_view>& out) {
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view element = trimmed(value.substr(0, comma));
    if (!std::all_of(element.begin(), element.end(), tokenChar)) return false;
    if (!element.empty()) out.push_back(element);  // the list syntax allows empty elements
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

bool isChunked(std::string_view coding) { return boost::beast::iequals(coding, "chunked"); }

BodyFraming framed(BodyFraming::Kind kind, std::uint64_t length = 0) {
  BodyFraming f;
  f.kind = kind;
  f.length = length;
  return f;
}

}  // namespace

BodyFraming requestFraming(const http::request_header<>& head, const http::basic_parser<true>& parser) {
  using Kind = BodyFraming::Kind;
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) {
    // Beast has already refused lengths that disagree.
    if (const auto length = parser.content_length()) return framed(Kind::length, *length);
    return framed(Kind::none);
  }
  if (head.count(http::field::content_length) > 0 || head.version() < 11) return framed(Kind::ambiguous);
  std::vector<std::string_view> codings;
  for (auto it = first; it != last; ++it)
    if (!appendCodings(it->value(), codings)) return framed(Kind::ambiguous);
  // The parser's own verdict must agree, or the body it reads is not the one the head announces.
  if (codings.empty() || !isChunked(codings.back()) || std::count_if(codings.begin(), codings.end(), isChunked) != 1 ||
      !parser.chunked())
    return framed(Kind::ambiguous);
  BodyFraming out = framed(Kind::chunked);
  codings.pop_back();
  for (const std::string_view coding : codings) {
    if (boost::beast::iequals(coding, "identity")) continue;
    if (!out.codings.empty()) out.codings += ", ";
    out.codings += coding;
  }
  return out;
}

}  // namespace httpserver
