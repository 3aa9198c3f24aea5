/*
 * Reads and changes a session's values, each call under the session's own lock.
 */
#include "console/session.hpp"

namespace console {

std::optional<std::string> Session::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  const auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  // Returns a copy, which stays valid when another request changes the value.
  return it->second;
}

void Session::set(std::string key, std::string value) {
  std::lock_guard lock(mu_);
  values_.insert_or_assign(std::move(key), std::move(value));
}

void Session::clear() {
  std::lock_guard lock(mu_);
  values_.clear();
}

}  // namespace console
