// The console's session cookie. Whatever a Cookie field holds, the value found is a piece of it that
// follows the cookie's name; a value the node signs can stand unquoted in a Cookie field, is found
// again in front of any other cookies, and opens to its id; and a value whose signature differs in
// one digit never opens.
// Input: the id up to the first newline, then the rest of a Cookie field; the first byte picks the digit.
#include <optional>
#include <string>

#include "console/request_fields.hpp"
#include "console/session_manager.hpp"
#include "console/session_signer.hpp"
#include "fuzz_support.hpp"

namespace {

using fuzz::require;
using console::kSessionCookie;

// cookie-octet: printable US-ASCII without blank, DQUOTE, comma, semicolon and backslash.
bool cookieOctets(std::string_view v) {
  for (unsigned char c : v)
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  return true;
}

console::Request withCookie(std::string_view value) {
  console::Request req{console::http::verb::get, "/", 11};
  req.insert(console::http::field::cookie, value);
  return req;
}

void checkFound(std::string_view field, const console::SessionSigner& signer) {
  const console::Request req = withCookie(field);
  const std::string_view found = console::cookieOf(req, kSessionCookie);
  if (found.empty()) return;
  require(found.find(';') == std::string_view::npos);
  const auto at = field.find(std::string(kSessionCookie) + "=" + std::string(found));
  require(at != std::string_view::npos);
  if (const auto id = signer.idOf(found)) require(signer.idOf(signer.cookieValue(*id)) == id);
}

// The signature is the value's last 40 characters, lower-case hex digits that escaping leaves alone.
void checkForged(const std::string& signedValue, std::size_t pick, const console::SessionSigner& signer) {
  std::string forged = signedValue;
  char& digit = forged[forged.size() - 1 - pick % 40];
  digit = digit == '0' ? '1' : '0';
  require(!signer.idOf(forged));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text({data, size});
  const std::size_t newline = input.find('\n');
  const std::string_view id = input.substr(0, newline);
  const std::string_view rest = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  if (!fuzz::fieldValue(rest)) return 0;

  console::SessionSigner::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  const console::SessionSigner signer(key);

  checkFound(rest, signer);

  const std::string value = signer.cookieValue(id);
  require(cookieOctets(value));
  require(signer.idOf(value) == std::optional<std::string>(id));
  const std::string field = std::string(kSessionCookie) + "=" + value + "; " + std::string(rest);
  const console::Request req = withCookie(field);
  require(console::cookieOf(req, kSessionCookie) == value);
  checkForged(value, size == 0 ? 0 : data[0], signer);
  return 0;
}
