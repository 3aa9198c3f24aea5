#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "guard/verdict.hpp"

namespace httpproxy {

struct Credentials {
  std::string user;      // may be empty
  std::string password;  // everything after the first colon
};

// "Basic <base64 of user:password>", the scheme word compared case-sensitively; nullopt for anything else.
std::optional<Credentials> basicCredentials(std::string_view value);

// "Basic " and the base64 of "user:password", for an upstream proxy's credentials.
std::string basicAuthorization(std::string_view credentials);

// The account check: user id, password, node IP.
using Check = std::function<boost::asio::awaitable<guard::Verdict>(std::string, std::string, std::string)>;

// The check's verdict on the Basic credentials of the request's first Proxy-Authorization value for
// nodeip (a refusal without asking when there are none), and the user id they named. Every call strips
// Proxy-Authorization from the request, so the credentials never travel on, not even after a refusal.
struct Authorization {
  guard::Verdict verdict = guard::Verdict::refuse;
  std::string user;
};
boost::asio::awaitable<Authorization> authHttpProxy(boost::beast::http::fields& request, std::string nodeip,
                                                    const Check& check);

}  // namespace httpproxy
