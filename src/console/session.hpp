#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace console {

// One browser's session: named text values under a lock of their own, so concurrent requests of one
// browser see each other's changes.
class Session {
 public:
  explicit Session(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  std::optional<std::string> get(std::string_view key) const;
  void set(std::string key, std::string value);
  void clear();

  // Logged in only while "isLogin" holds exactly "1".
  bool loggedIn() const { return get("isLogin") == "1"; }

 private:
  const std::string id_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> values_;
};

}  // namespace console
