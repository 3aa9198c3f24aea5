#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "console/form.hpp"
#include "console/http.hpp"

namespace console {

// The path of the request target, without its query.
std::string_view pathOf(const Request& req);

// A request's named values: the fields of a URL-encoded form post (POST, PUT or PATCH), then those of
// the query.
struct RequestFields {
  Form body;
  Form query;

  bool malformed() const { return body.malformed || query.malformed; }
  // The first value of the field, the body's before the query's.
  std::optional<std::string> first(std::string_view name) const;
};

RequestFields readFields(const Request& req);

// The value of the first cookie of that name, empty when there is none.
std::string_view cookieOf(const Request& req, std::string_view name);

}  // namespace console
