/*
 * Escapes text for HTML and converts it to and from query-string form.
 */
#include "console/escape.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace console {

namespace urls = boost::urls;

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each source character is read once, so the ampersands this adds are not escaped again: a<b
  // gives a&lt;b.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string queryEscape(std::string_view text) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return urls::encode(text, urls::unreserved_chars, opts);
}

std::optional<std::string> queryUnescape(std::string_view text) {
  // Checks the percent escapes before decoding; a cut-off one such as "%4" gives nullopt.
  const auto valid = urls::make_pct_string_view(text);
  if (!valid) return std::nullopt;
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return valid->decode(opts);
}

}  // namespace console
