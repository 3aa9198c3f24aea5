// Proxy-Authorization as authHttpProxy reads it. The check sees exactly the credentials of the first
// value, or is never asked; no value survives the call; credentials written back as the node writes
// an upstream proxy's read back the same; and base64 that decodes is the encoding of what it decoded
// to, up to the unused low bits of its last symbol.
// Input: the first value, optionally a newline and a second value.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

#include "base/base64.hpp"
#include "fuzz_support.hpp"
#include "httpproxy/heads/auth.hpp"

namespace {

namespace http = boost::beast::http;
using fuzz::require;

bool sameCredentials(const std::optional<httpproxy::Credentials>& a, const std::optional<httpproxy::Credentials>& b) {
  if (!a || !b) return !a && !b;
  return a->user == b->user && a->password == b->password;
}

int symbol(char c) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return static_cast<int>(alphabet.find(c));
}

void checkBase64(std::string_view text) {
  const auto decoded = base::decodeBase64(text);
  if (!decoded) return;
  require(base::decodeBase64(base::encodeBase64(*decoded)) == decoded);
  const std::string canonical = base::encodeBase64(*decoded);
  require(canonical.size() == text.size());
  const std::size_t last = canonical.find_last_not_of('=');
  if (last == std::string::npos) return;  // empty
  require(canonical.substr(0, last) == text.substr(0, last) && text.substr(last + 1) == canonical.substr(last + 1));
  // A symbol before one "=" carries two unused bits, before "==" four.
  const int unused = (text.size() - 1 - last) == 1 ? 0b11 : (text.size() - 1 - last) == 2 ? 0b1111 : 0;
  require((symbol(text[last]) & ~unused) == symbol(canonical[last]));
}

// Runs authHttpProxy on the request and says what the check was asked, if anything.
struct Outcome {
  bool granted = false;
  std::optional<httpproxy::Credentials> asked;
};
Outcome authorize(http::fields& request) {
  Outcome o;
  const httpproxy::Check check = [&](std::string user, std::string password,
                                     std::string nodeip) -> boost::asio::awaitable<guard::Verdict> {
    require(!o.asked && nodeip == "192.0.2.1");
    o.asked = httpproxy::Credentials{std::move(user), std::move(password)};
    co_return guard::Verdict::accept;
  };
  boost::asio::io_context ctx;
  bool done = false;
  boost::asio::co_spawn(ctx, httpproxy::authHttpProxy(request, "192.0.2.1", check),
                        [&](std::exception_ptr e, httpproxy::Authorization granted) {
                          require(!e);
                          done = true;
                          o.granted = granted.verdict == guard::Verdict::accept;
                          // The user id is the one the check was asked about.
                          require(!o.asked || granted.user == o.asked->user);
                        });
  ctx.run();
  require(done);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text({data, size});
  const std::size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  const std::optional<std::string_view> second =
      newline == std::string_view::npos ? std::nullopt : std::optional(input.substr(newline + 1));
  if (!fuzz::fieldValue(first) || (second && !fuzz::fieldValue(*second))) return 0;

  http::fields request;
  request.insert(http::field::proxy_authorization, first);
  if (second) request.insert(http::field::proxy_authorization, *second);
  request.insert(http::field::user_agent, "fuzz");
  // The value as the fields keep it, blanks around it trimmed as a head parser would.
  const std::string stored(request[http::field::proxy_authorization]);
  const Outcome o = authorize(request);

  const auto credentials = httpproxy::basicCredentials(stored);
  require(sameCredentials(o.asked, credentials) && o.granted == credentials.has_value());
  require(request.count(http::field::proxy_authorization) == 0 && request.count(http::field::user_agent) == 1);

  if (stored.starts_with("Basic ")) checkBase64(std::string_view(stored).substr(6));
  if (!credentials) return 0;
  require(credentials->user.find(':') == std::string::npos);
  const std::string written = httpproxy::basicAuthorization(credentials->user + ":" + credentials->password);
  require(sameCredentials(httpproxy::basicCredentials(written), credentials));
  return 0;
}
