#pragma once
// The accounts file: one account per line,
//
//   userid password maxconn speedUp speedDown [answer]
//
// fields separated by blanks or tabs; a line whose first field starts with '#' is a comment; blank lines
// are ignored. User ids and passwords are bytes without whitespace, compared exactly. maxconn, speedUp and
// speedDown are JSON values copied verbatim into the answer (normally integers; a string, a fraction or
// null serves edge-case tests), or "-" to leave the member out. The answer mode is one of
//   ok        the success answer (default)
//   deny      errcode 1
// Any other word refuses the line, so an account written for a mode this service no longer has is never
// granted by mistake. A wrong password always gets the errcode 1 answer, whatever the mode. A later line
// for the same user id replaces an earlier one.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace authsvc {

enum class AnswerMode { ok, deny };

// What a granted account is told, and how.
struct Terms {
  // Verbatim JSON text of each member; absent members are left out of the answer.
  std::optional<std::string> maxconn;
  std::optional<std::string> speedUp;
  std::optional<std::string> speedDown;
  AnswerMode mode = AnswerMode::ok;
  bool operator==(const Terms&) const = default;
};

// An account as an operator writes it, password in the clear.
struct Account {
  std::string password;
  Terms terms;
};

using AccountMap = std::unordered_map<std::string, Account>;

struct AccountList {
  AccountMap accounts;
  std::vector<std::string> problems;  // one text per ignored line, with its line number
};

AccountList parseAccounts(std::string_view text);

// The terms of the fields "maxconn speedUp speedDown [answer]", or the reason they are refused.
struct TermsResult {
  std::optional<Terms> terms;
  std::string problem;
};
TermsResult parseTerms(std::span<const std::string_view> fields);

std::string_view modeName(AnswerMode mode);
std::optional<AnswerMode> modeNamed(std::string_view name);

}  // namespace authsvc
