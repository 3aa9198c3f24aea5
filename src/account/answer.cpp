/*
 * Turns the body of a service reply into a grant, a refusal or neither. readReply decodes and
 * decrypts the body, and readReplyJson parses the result, tests "errcode" as text and reads the
 * limits only when it is "0". Numbers pass through double on the way, so an integer beyond 2^53
 * can lose its low digits.
 */
#include "account/answer.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include "account/jsonreader.hpp"
#include "base/hex.hpp"
#include "base/number.hpp"
#include "base/xxtea.hpp"

namespace account {
namespace {

namespace json = boost::json;

constexpr std::int64_t defaultSpeed = 102400;

// The shortest round-trip digits written out without an exponent: 1e21 gives 1 and 21 zeros.
std::string plainDecimal(double d) {
  // The shortest scientific form of a double needs at most 24 characters, as in
  // -2.2250738585072014e-308, so 32 are enough.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, std::size_t(r.ptr - buf));
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf, only from an overflowing literal
  const bool negative = sci.front() == '-';
  std::string digits;  // the mantissa d.ddd without its point
  // negative counts as 0 or 1 here and so skips the minus sign.
  for (const char c : sci.substr(negative, e - negative))
    if (c != '.') digits += c;
  const long exponent = long(base::parseWhole<unsigned>(sci.substr(e + 2)).value_or(0));
  // The number of digits before the decimal point. 1.5e-03 has digits 15 and point -2, giving
  // 0.0015; 1.25e+01 has digits 125 and point 2, giving 12.5.
  const long point = 1 + (sci[e + 1] == '-' ? -exponent : exponent);
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(std::size_t(-point), '0');
    out += digits;
  } else if (std::size_t(point) >= digits.size()) {
    out += digits;
    out.append(std::size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, std::size_t(point));
    out += '.';
    out += digits.substr(std::size_t(point));
  }
  return out;
}

double asDouble(const json::value& v) {
  boost::system::error_code ec;
  return v.to_number<double>(ec);
}

std::int64_t numberField(const json::object& o, std::string_view name) {
  // A missing field and one that is not a number, such as the string "5", both count as 0.
  const json::value* v = o.if_contains(name);
  return v && v->is_number() ? truncateToInt64(asDouble(*v)) : 0;
}

std::int64_t speedField(const json::object& o, std::string_view name) {
  const std::int64_t speed = numberField(o, name);
  // Missing, zero and negative speeds get the default, and so does 0.5, which truncates to 0, or
  // 1e300, which becomes INT64_MIN.
  return speed < 1 ? defaultSpeed : speed;
}

}  // namespace

std::int64_t truncateToInt64(double d) {
  constexpr double limit = 9223372036854775808.0;  // 2^63, exact in a double
  // Written as a negation so that NaN, which fails both comparisons, is caught too; converting
  // such values to an integer would be undefined behaviour.
  if (!(d >= -limit && d < limit)) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(std::trunc(d));
}

std::string errcodeText(const json::value* errcode) {
  if (!errcode) return {};
  switch (errcode->kind()) {
    case json::kind::null: return {};
    case json::kind::bool_: return errcode->get_bool() ? "true" : "false";
    case json::kind::string: return std::string(errcode->get_string());
    case json::kind::double_:
    case json::kind::int64:
    case json::kind::uint64: return plainDecimal(asDouble(*errcode));
    case json::kind::array:
    case json::kind::object: return json::serialize(*errcode);
  }
  return {};
}

ServiceReply readReplyJson(std::string_view plaintext) {
  const auto doc = readJson(plaintext);
  if (!doc) return {};
  const json::object* o = doc->if_object();
  // For a non-object the text is empty and so differs from "0", which is why o can be dereferenced
  // below. The number 0 and the string "0" both pass.
  if (errcodeText(o ? o->if_contains("errcode") : nullptr) != "0") return {std::nullopt, true};
  return {AuthAnswer{numberField(*o, "maxconn"), speedField(*o, "speedUp"), speedField(*o, "speedDown")}, false};
}

std::optional<AuthAnswer> parseAnswer(std::string_view plaintext) { return readReplyJson(plaintext).granted; }

ServiceReply readReply(std::string_view body, std::string_view key) {
  const auto plain = base::xxteaDecrypt(base::decodeHexPrefix(body), key);
  return readReplyJson(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

std::optional<AuthAnswer> decodeAnswer(std::string_view body, std::string_view key) {
  return readReply(body, key).granted;
}

}  // namespace account
