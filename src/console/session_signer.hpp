#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// Signs session ids into cookie values and checks them on the way back. The key never leaves here.
class SessionSigner {
 public:
  static constexpr std::size_t kKeySize = 32;
  using Key = std::array<unsigned char, kKeySize>;

  explicit SessionSigner(const Key& key) : key_(key) {}

  // base64 of the id, a dot and the hex HMAC-SHA1 of the id, query-escaped as the cookie carries it.
  std::string cookieValue(std::string_view id) const;
  // The id a cookie value carries; nullopt when it is malformed or its signature does not match.
  std::optional<std::string> idOf(std::string_view value) const;

 private:
  std::string signature(std::string_view id) const;

  Key key_;
};

}  // namespace console
