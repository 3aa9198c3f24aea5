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
//   badhex    the success answer's hex text behind a leading blank, so no hex prefix decodes
//   wrongkey  the success answer encrypted under a different key
//   nonjson   the success answer's JSON text cut short before encryption
//   array     the success object wrapped in a JSON array
//   empty     an empty body
//   status500 the success answer with HTTP status 500
// A wrong password always gets the errcode 1 answer, whatever the mode. A later line for the same user id
// replaces an earlier one.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace authsvc {

enum class AnswerMode { ok, deny, badhex, wrongkey, nonjson, array, empty, status500 };

struct Account {
  std::string password;
  // Verbatim JSON text of each member; absent members are left out of the answer.
  std::optional<std::string> maxconn;
  std::optional<std::string> speedUp;
  std::optional<std::string> speedDown;
  AnswerMode mode = AnswerMode::ok;
};

using AccountMap = std::unordered_map<std::string, Account>;

struct AccountList {
  AccountMap accounts;
  std::vector<std::string> problems;  // one text per ignored line, with its line number
};

AccountList parseAccounts(std::string_view text);

std::string_view modeName(AnswerMode mode);

}  // namespace authsvc
