/*
 * Parses one complete JSON text by letting the parser's events build a value on a stack. Scalars
 * are pushed as they arrive, and the end of an array or object folds its n members into one value.
 * readJson returns the finished value or nullopt, never a partial result.
 */
#include "account/jsonreader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace account {
namespace {

namespace json = boost::json;
using json::error_code;
using json::string_view;

// Boost's own value builder, except that an integer "-0" keeps its sign (as the double -0.0).
struct DoubleHandler {
  // basic_parser requires these four limits of its handler and reports an error when a text
  // exceeds one.
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  // True from the first piece of a number until its final event, which must clear it so that the
  // next number's sign is read afresh.
  bool numberStarted = false;
  bool negative = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  // The comma operator returns true after the push; false would stop the parser.
  bool on_object_end(std::size_t n, error_code&) { return st.push_object(n), true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) { return st.push_array(n), true; }
  bool on_key_part(string_view s, std::size_t, error_code&) { return st.push_chars(s), true; }
  bool on_key(string_view s, std::size_t, error_code&) { return st.push_key(s), true; }
  bool on_string_part(string_view s, std::size_t, error_code&) { return st.push_chars(s), true; }
  bool on_string(string_view s, std::size_t, error_code&) { return st.push_string(s), true; }
  bool on_number_part(string_view s, error_code&) {
    noteSign(s);
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    noteSign(s);
    numberStarted = false;
    // i is 0 for both "0" and "-0", so only the noted sign tells them apart. The double -0.0 later
    // prints as "-0", which is not the "0" that grants a login.
    if (i == 0 && negative) return st.push_double(-0.0), true;
    return st.push_int64(i), true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    numberStarted = false;
    return st.push_uint64(u), true;
  }
  bool on_double(double d, string_view, error_code&) {
    numberStarted = false;
    return st.push_double(d), true;
  }
  bool on_bool(bool b, error_code&) { return st.push_bool(b), true; }
  bool on_null(error_code&) { return st.push_null(), true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  // A number split over several parts reports its sign only in the first one.
  void noteSign(string_view s) {
    // Without this test the later piece "2" of a split "-12" would clear negative, and front()
    // would be called on an empty piece.
    if (numberStarted || s.empty()) return;
    numberStarted = true;
    negative = s.front() == '-';
  }
};

}  // namespace

std::optional<json::value> readJson(std::string_view text) {
  json::parse_options options;
  // The library's default depth of 32 would refuse valid answers; 1000 levels still fit the stack.
  options.max_depth = 1000;
  json::basic_parser<DoubleHandler> parser(options);
  // A value_stack must be reset before anything is pushed on it.
  parser.handler().st.reset();
  error_code ec;
  // false says that no more input follows, so a text that breaks off is an error and not a pause.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // The parser stops without error after the first whole value, so trailing text as in "{} x"
  // shows only in the count of characters used.
  if (ec || used != text.size()) return std::nullopt;
  return parser.handler().st.release();
}

}  // namespace account
