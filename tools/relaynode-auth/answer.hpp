#pragma once
#include <string>
#include <string_view>

#include "account_list.hpp"

namespace authsvc {

struct Query {
  std::string userid;
  std::string password;
  std::string nodeip;
};

// What the accounts say about one query.
struct Verdict {
  enum class Kind { unknownUser, wrongPassword, granted, quotaUsedUp, unavailable };
  Kind kind = Kind::unavailable;
  Terms terms;            // of a granted account
  bool lastGood = false;  // the database was away: decided on the data last read for this user
};

struct Reply {
  unsigned status = 200;
  std::string body;     // lowercase hex of the XXTEA-encrypted JSON
  std::string outcome;  // for the query log; never holds the password
};

// The service's answer to a verdict, encrypted under key.
Reply answerQuery(const Verdict& verdict, std::string_view key);

}  // namespace authsvc
