/*
 * Turns the text of an accounts file into a map of accounts plus a list of complaints about
 * refused lines. parseAccounts cuts the text into lines and fields and leaves everything after the
 * password to parseTerms, which the accounts command also calls for its arguments. The two mode
 * functions translate between answer modes and their words through one shared table.
 */
#include "account_list.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace authsvc {
namespace {

constexpr std::array<std::pair<std::string_view, AnswerMode>, 2> modeNames{{
    {"ok", AnswerMode::ok},
    {"deny", AnswerMode::deny},
}};

// '\r' counts as a blank, so files with CRLF line ends parse the same. '\n' is absent because
// parseAccounts has already cut the text there.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    // Blanks at the end of a line leave start at the end of the line with nothing after it; the
    // check keeps that from becoming an empty field.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "-" leaves the member out; anything else must be one JSON value.
std::optional<std::optional<std::string>> memberValue(std::string_view field) {
  // The inner optional says whether the member is present, the outer one whether the field was
  // acceptable, so "-" gives a filled outer and an empty inner one.
  if (field == "-") return std::optional<std::string>{};
  boost::system::error_code ec;
  // Parsed only to validate it. The field's own text is kept, so 1.50 is not rewritten as another
  // spelling of the same number.
  boost::json::parse(field, ec);
  if (ec) return std::nullopt;
  return std::optional<std::string>{std::string(field)};
}

}  // namespace

AccountList parseAccounts(std::string_view text) {
  AccountList list;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without '\n' gives npos, and npos + 1 would wrap to 0, remove nothing and loop
    // forever; hence the separate case.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank and comment lines are skipped, so the number in a problem matches the
    // one an editor shows.
    ++lineNumber;
    const auto fields = splitFields(line);
    if (fields.empty() || fields.front().starts_with('#')) continue;
    std::string problem = "wants 5 or 6 fields";
    if (fields.size() == 5 || fields.size() == 6) {
      auto [terms, why] = parseTerms(std::span(fields).subspan(2));
      if (terms) {
        // Only a line that parses gets here, so a refused later line for the same user leaves the
        // earlier account in force.
        list.accounts.insert_or_assign(std::string(fields[0]), Account{std::string(fields[1]), std::move(*terms)});
        continue;
      }
      problem = std::move(why);
    }
    list.problems.push_back("line " + std::to_string(lineNumber) + ": " + problem);
  }
  return list;
}

TermsResult parseTerms(std::span<const std::string_view> fields) {
  if (fields.size() != 3 && fields.size() != 4) return {std::nullopt, "wants maxconn speedUp speedDown [answer]"};
  Terms t;
  // Pairs each member of t with its name for the error text, in the order of the fields. The
  // pointers refer to the local t, so it may be moved from only after the loop.
  const std::array<std::pair<std::optional<std::string>*, std::string_view>, 3> members{
      {{&t.maxconn, "maxconn"}, {&t.speedUp, "speedUp"}, {&t.speedDown, "speedDown"}}};
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto value = memberValue(fields[i]);
    if (!value) return {std::nullopt, std::string(members[i].second) + " is neither JSON nor -"};
    *members[i].first = std::move(*value);
  }
  if (fields.size() == 4) {
    const auto mode = modeNamed(fields[3]);
    if (!mode) return {std::nullopt, "unknown answer mode " + std::string(fields[3])};
    t.mode = *mode;
  }
  return {std::move(t), {}};
}

std::string_view modeName(AnswerMode mode) {
  for (const auto& [name, m] : modeNames)
    if (m == mode) return name;
  // Reached only by a value that modeNames does not list, so a new mode needs an entry there.
  return "?";
}

std::optional<AnswerMode> modeNamed(std::string_view name) {
  const auto it = std::find_if(modeNames.begin(), modeNames.end(), [&](auto& m) { return m.first == name; });
  if (it == modeNames.end()) return std::nullopt;
  return it->second;
}

}  // namespace authsvc
