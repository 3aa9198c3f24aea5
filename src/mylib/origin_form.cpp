/*
 * Joins the URL's still-encoded path and query, so escapes reach the server unchanged; a fragment
 * is left out.
 */
#include "mylib/origin_form.hpp"

namespace mylib {

std::string originForm(const boost::urls::url_view_base& url) {
  std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) (target += '?') += url.encoded_query();
  return target;
}

}  // namespace mylib
