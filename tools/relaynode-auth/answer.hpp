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

struct Reply {
  unsigned status = 200;
  std::string body;     // lowercase hex of the XXTEA-encrypted JSON, or the account's malformed variant
  std::string outcome;  // for the query log; never holds the password
};

// The service's decision for one query, encrypted under key.
Reply answerQuery(const AccountMap& accounts, const Query& query, std::string_view key);

}  // namespace authsvc
