/*
 * Builds the login query; auth goes in unencoded and is followed by a fixed "?", so it must not
 * carry a query string already.
 */
#include "account/queryurl.hpp"

#include "base/percent.hpp"

namespace account {

std::string authQueryUrl(std::string_view auth, std::string_view user, std::string_view password,
                         std::string_view nodeip) {
  std::string url(auth);
  url += "?userid=";
  url += base::percentEncode(user);
  url += "&password=";
  url += base::percentEncode(password);
  url += "&nodeip=";
  url += base::percentEncode(nodeip);
  return url;
}

}  // namespace account
