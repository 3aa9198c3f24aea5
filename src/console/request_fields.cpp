/*
 * Picks the path, the form and query fields and the cookies out of a request. readFields parses
 * the body only for a form post and the query for every request, and first lets a body field hide
 * a query field of the same name. Paths and cookie values are returned as views into the request,
 * so they must not outlive it.
 */
#include "console/request_fields.hpp"

#include <boost/beast/core/string.hpp>

namespace console {

namespace {

std::string_view queryOf(const Request& req) {
  const std::string_view target = req.target();
  const std::size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isFormPost(const Request& req) {
  const http::verb m = req.method();
  if (m != http::verb::post && m != http::verb::put && m != http::verb::patch) return false;
  const std::string_view type = req[http::field::content_type];
  // Parameters after the semicolon are cut off, so "application/x-www-form-urlencoded;
  // charset=utf-8" still counts as a form.
  return boost::beast::iequals(trim(type.substr(0, type.find(';'))), "application/x-www-form-urlencoded");
}

}  // namespace

std::string_view pathOf(const Request& req) {
  const std::string_view target = req.target();
  return target.substr(0, target.find('?'));
}

std::optional<std::string> RequestFields::first(std::string_view name) const {
  if (auto v = body.first(name)) return v;
  return query.first(name);
}

RequestFields readFields(const Request& req) {
  RequestFields fields;
  if (isFormPost(req)) fields.body = parseForm(req.body());
  fields.query = parseForm(queryOf(req));
  return fields;
}

std::string_view cookieOf(const Request& req, std::string_view name) {
  // A request may carry several Cookie headers; they are searched in order, each as a
  // semicolon-separated list.
  const auto [from, to] = req.equal_range(http::field::cookie);
  for (auto it = from; it != to; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      const std::size_t semi = list.find(';');
      const std::string_view pair = trim(list.substr(0, semi));
      list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
      const std::size_t eq = pair.find('=');
      // Cuts at the first equals sign only, so a value may contain more of them.
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
  }
  return {};
}

}  // namespace console
