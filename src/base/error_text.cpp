/*
 * Turns an error code into log wording; the cast to unsigned char keeps tolower defined for bytes
 * above 0x7F.
 */
#include "base/error_text.hpp"

#include <boost/asio/error.hpp>

#include <cctype>

namespace base {

std::string errorText(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof) return "EOF";
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace base
