#include "account_list.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace authsvc {
namespace {

constexpr std::array<std::pair<std::string_view, AnswerMode>, 8> modeNames{{
    {"ok", AnswerMode::ok},
    {"deny", AnswerMode::deny},
    {"badhex", AnswerMode::badhex},
    {"wrongkey", AnswerMode::wrongkey},
    {"nonjson", AnswerMode::nonjson},
    {"array", AnswerMode::array},
    {"empty", AnswerMode::empty},
    {"status500", AnswerMode::status500},
}};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "-" leaves the member out; anything else must be one JSON value.
std::optional<std::optional<std::string>> memberValue(std::string_view field) {
  if (field == "-") return std::optional<std::string>{};
  boost::system::error_code ec;
  boost::json::parse(field, ec);
  if (ec) return std::nullopt;
  return std::optional<std::string>{std::string(field)};
}

// The account of one line, or the reason the line is ignored.
std::pair<std::optional<std::pair<std::string, Account>>, std::string> parseLine(
    const std::vector<std::string_view>& f) {
  if (f.size() != 5 && f.size() != 6) return {std::nullopt, "wants 5 or 6 fields"};
  Account a;
  a.password = f[1];
  const std::array<std::pair<std::optional<std::string>*, std::string_view>, 3> members{
      {{&a.maxconn, "maxconn"}, {&a.speedUp, "speedUp"}, {&a.speedDown, "speedDown"}}};
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto value = memberValue(f[2 + i]);
    if (!value) return {std::nullopt, std::string(members[i].second) + " is neither JSON nor -"};
    *members[i].first = std::move(*value);
  }
  if (f.size() == 6) {
    const auto it = std::find_if(modeNames.begin(), modeNames.end(), [&](auto& m) { return m.first == f[5]; });
    if (it == modeNames.end()) return {std::nullopt, "unknown answer mode " + std::string(f[5])};
    a.mode = it->second;
  }
  return {std::pair{std::string(f[0]), std::move(a)}, {}};
}

}  // namespace

AccountList parseAccounts(std::string_view text) {
  AccountList list;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    const auto fields = splitFields(line);
    if (fields.empty() || fields.front().starts_with('#')) continue;
    auto [account, problem] = parseLine(fields);
    if (account)
      list.accounts.insert_or_assign(std::move(account->first), std::move(account->second));
    else
      list.problems.push_back("line " + std::to_string(lineNumber) + ": " + problem);
  }
  return list;
}

std::string_view modeName(AnswerMode mode) {
  for (const auto& [name, m] : modeNames)
    if (m == mode) return name;
  return "?";
}

}  // namespace authsvc
