/*
 * Escapes text byte by byte for URLs and form fields, and decodes form fields. Both encoders share
 * one routine and differ in how they write a blank; the decoder lets unescaped characters through
 * as they are, even those the encoders would have escaped.
 */
#include "base/percent.hpp"

#include "base/hex.hpp"

namespace base {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string encode(std::string_view text, bool blankAsPlus) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const unsigned char c : text) {
    if (unreserved(c)) {
      out += char(c);
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string percentEncode(std::string_view text) { return encode(text, false); }

std::string formEncode(std::string_view text) { return encode(text, true); }

std::optional<std::string> formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // Both digits must exist before substr takes them: for "%4" the size is 2, so 0 + 2 < 2
      // fails and the text is rejected.
      const auto byte = i + 2 < text.size() ? decodeHex(text.substr(i + 1, 2)) : std::nullopt;
      if (!byte) return std::nullopt;
      out += char(byte->front());
      i += 2;
    }
  }
  return out;
}

}  // namespace base
