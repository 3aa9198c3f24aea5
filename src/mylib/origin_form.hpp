#pragma once
#include <boost/url/url_view_base.hpp>

#include <string>

namespace mylib {

// The request target of a URL in origin form: its path and query, the path "/" when it is empty (a query
// behind it included).
std::string originForm(const boost::urls::url_view_base& url);

}  // namespace mylib
