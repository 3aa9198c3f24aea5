// The command line: settings or an error text ending in the usage listing, never both; parsed settings
// written back as arguments, in either value form, parse to the same settings; nothing after "--"
// counts; the quoting of a bad boolean value reads back to the value.
// Input: the program name and the arguments, separated by zero bytes.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/quote.hpp"
#include "fuzz_support.hpp"
#include "runtime/settings.hpp"

namespace {

using fuzz::require;
using runtime::Settings;

// Ties a flag's name to the member it sets, so that comparing and writing back can loop over one
// table.
struct TextSetting {
  std::string_view name;
  std::string Settings::*field;
};
// A new text setting needs an entry here, or neither the comparison nor the round trip covers it.
// The array size must match the entries: a surplus element would hold a null member pointer, which
// same would then dereference.
const std::array<TextSetting, 10> textSettings{{
    {"auth", &Settings::auth}, {"authkey", &Settings::authkey}, {"httpListen", &Settings::httpListen},
    {"httpListen2", &Settings::httpListen2}, {"listen", &Settings::listen}, {"listen2", &Settings::listen2},
    {"odev", &Settings::odev}, {"outip", &Settings::outip}, {"webman", &Settings::webman},
    {"webpass", &Settings::webpass},
}};

bool same(const Settings& a, const Settings& b) {
  for (const auto& t : textSettings)
    if (a.*t.field != b.*t.field) return false;
  return a.verbose == b.verbose;
}

// The pointers borrow from args, which outlives the call. Arguments cut from the input contain no
// zero byte, so c_str passes them whole.
runtime::ParseResult parse(std::string_view program, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return runtime::parseSettings(program, argv);
}

// Upper-case digits give -1, which makes unquote insist on lower-case escapes.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a quoted text back; nullopt when it is not what the quoting may produce.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const auto c = static_cast<unsigned char>(q[i]);
    if (c == '"' || c < 0x20 || c == 0x7f) return std::nullopt;  // must have been escaped
    if (c != '\\') {
      out += char(c);
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    const char e = q[i];
    // Both literals list the escapes in the same order, so the position of the letter is the
    // position of its character: 'n' is at 5 in each.
    if (const auto at = std::string_view("\"\\abfnrtv").find(e); at != std::string_view::npos) {
      out += "\"\\\a\b\f\n\r\t\v"[at];
      continue;
    }
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 0;
    // The digits occupy i + 1 to i + digits, and the last of them must still lie inside the text.
    if (digits == 0 || i + digits >= q.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t d = 1; d <= digits; ++d) {
      const int h = hexDigit(q[i + d]);
      if (h < 0) return std::nullopt;
      v = v << 4 | std::uint32_t(h);
    }
    // Stops on the last digit; the loop's own increment steps past it.
    i += digits;
    if (digits == 2) out += char(v);
    else if (v < 0x800) out += {char(0xC0 | v >> 6), char(0x80 | (v & 0x3F))};
    else out += {char(0xE0 | v >> 12), char(0x80 | (v >> 6 & 0x3F)), char(0x80 | (v & 0x3F))};
  }
  return out;
}

bool isOneOf(std::string_view head, std::initializer_list<std::string_view> starts) {
  for (const auto s : starts)
    if (head.starts_with(s)) return true;
  return false;
}

// Strips the usage listing from the end and checks what remains against the known messages. For a
// bad boolean it goes further: from "maybe" in quotes it recovers the value and looks for
// -verbose=maybe or --verbose=maybe among the arguments.
void checkError(std::string_view program, const std::vector<std::string>& args, std::string_view error) {
  const std::string usage = runtime::usageText(program);
  require(error.ends_with(usage));
  const std::string_view head = error.substr(0, error.size() - usage.size());
  if (head.empty()) return;  // -h, -help
  require(head.ends_with('\n') && isOneOf(head, {"flag provided but not defined: -", "invalid boolean value ",
                                                 "flag needs an argument: -", "bad flag syntax: "}));
  constexpr std::string_view boolHead = "invalid boolean value ", boolTail = " for -verbose: parse error\n";
  if (!head.starts_with(boolHead)) return;
  require(head.ends_with(boolTail));
  const auto value = unquote(head.substr(boolHead.size(), head.size() - boolHead.size() - boolTail.size()));
  require(value.has_value());
  bool given = false;
  for (const auto& a : args) given = given || a == "-verbose=" + *value || a == "--verbose=" + *value;
  require(given);
}

// Writes the settings out in full twice, once as -name=value and once as --name with the value in
// the next argument, and expects both to parse back to s. Passing each text field, even an empty
// one, keeps the result independent of defaults.
void checkRoundTrip(std::string_view program, const std::vector<std::string>& args, const Settings& s) {
  std::vector<std::string> joined, separate;
  for (const auto& t : textSettings) {
    joined.push_back("-" + std::string(t.name) + "=" + s.*t.field);
    separate.push_back("--" + std::string(t.name));
    separate.push_back(s.*t.field);
  }
  joined.push_back(s.verbose ? "-verbose=true" : "-verbose=false");
  // The bare flag means true and takes no following argument, so false has to be spelled with "=".
  separate.push_back(s.verbose ? "-verbose" : "--verbose=0");
  for (const auto& form : {joined, separate}) {
    const auto again = parse(program, form);
    require(again.settings && same(*again.settings, s));
  }
  // The arguments parsed without error, so a last text flag already has its value and cannot
  // swallow the "--" as one.
  auto ended = args;
  ended.push_back("--");
  ended.insert(ended.end(), args.begin(), args.end());
  const auto withTail = parse(program, ended);
  require(withTail.settings && same(*withTail.settings, s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Starting with one piece guarantees a program name, empty for empty input. Each zero byte opens
  // another piece, so a trailing one adds an empty argument.
  std::vector<std::string> pieces(1);
  for (const char c : fuzz::text({data, size})) {
    if (c == '\0') pieces.emplace_back();
    else pieces.back() += c;
  }
  const std::string program = pieces.front();
  const std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  // Quoting is tried on every argument, whether or not the parser would ever quote it.
  for (const auto& a : args) require(unquote(base::quote(a)) == a);
  const auto r = parse(program, args);
  // Exactly one of the two is present, which also makes the error text safe to expect in the other
  // branch.
  require(r.settings.has_value() == r.errorOutput.empty());
  if (r.settings) checkRoundTrip(program, args, *r.settings);
  else checkError(program, args, r.errorOutput);
  return 0;
}
