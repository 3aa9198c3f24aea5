#pragma once
#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace account {

// What a successful answer of the authorization service grants; speeds are in KB/s after defaulting.
struct AuthAnswer {
  std::int64_t maxconn = 0;
  std::int64_t speedUp = 0;
  std::int64_t speedDown = 0;
};

// What a body of the service says of a login. One that does not decrypt to JSON says nothing: a service
// that is down or misconfigured has refused nobody in particular.
struct ServiceReply {
  std::optional<AuthAnswer> granted;
  bool refused = false;  // JSON that does not grant: a non-object or an "errcode" other than "0"
};

// The whole answer path: hex prefix of the body, XXTEA under key, JSON, "errcode" test, fields.
ServiceReply readReply(std::string_view body, std::string_view key);
std::optional<AuthAnswer> decodeAnswer(std::string_view body, std::string_view key);

// The JSON step alone: nullopt for bad JSON, a non-object, or an "errcode" other than "0".
ServiceReply readReplyJson(std::string_view plaintext);
std::optional<AuthAnswer> parseAnswer(std::string_view plaintext);

// "errcode" as text: numbers in shortest plain decimal, strings verbatim, other JSON as its text,
// null or absence (nullptr) as the empty text.
std::string errcodeText(const boost::json::value* errcode);

// A double truncated toward zero; NaN and anything outside the int64 range give INT64_MIN.
std::int64_t truncateToInt64(double d);

}  // namespace account
