#include "account/queryurl.hpp"

namespace account {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const unsigned char c : text) {
    if (unreserved(c)) {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string authQueryUrl(std::string_view base, std::string_view user, std::string_view password,
                         std::string_view nodeip) {
  std::string url(base);
  url += "?userid=";
  url += percentEncode(user);
  url += "&password=";
  url += percentEncode(password);
  url += "&nodeip=";
  url += percentEncode(nodeip);
  return url;
}

}  // namespace account
