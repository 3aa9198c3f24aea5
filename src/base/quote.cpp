/*
 * Escapes text for printing in two strengths: oneLine() rewrites control bytes and nothing else,
 * while quote() also decodes UTF-8 and escapes invalid bytes and some non-printing runes. Both
 * write their hex escapes through appendHex().
 */
#include "base/quote.hpp"

#include <cstdint>
#include <cstdio>

namespace base {

namespace {

// Decodes one UTF-8 sequence at the front of s; returns its length, or 0 when it is not valid.
std::size_t decodeRune(std::string_view s, char32_t& rune) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The first byte is read without a check, so s must not be empty.
  const unsigned char c = b(0);
  std::size_t len;
  char32_t min;
  if (c < 0x80) {
    rune = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, rune = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, rune = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, rune = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (b(i) & 0x3F);
  }
  // Rejects overlong forms, values past the end of Unicode and surrogates: the bytes C0 AF give
  // 0x2F, below the two-byte minimum of 0x80.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

void appendHex(std::string& out, const char* format, std::uint32_t v) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, format, v);
  out.append(buf, static_cast<std::size_t>(n));
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (isControl(static_cast<unsigned char>(c)))
      appendHex(out, "\\x%02x", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t r = 0;
    const std::size_t len = decodeRune(text, r);
    if (len == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[0]));
      // Just one byte is skipped, so decoding resumes at the next one and valid text after a stray
      // byte survives.
      text.remove_prefix(1);
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x80 && isControl(static_cast<unsigned char>(r)))
          appendHex(out, "\\x%02x", static_cast<std::uint32_t>(r));
        else if ((r >= 0x80 && r < 0xA0) || r == 0xAD) appendHex(out, "\\u%04x", static_cast<std::uint32_t>(r));
        else out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace base
