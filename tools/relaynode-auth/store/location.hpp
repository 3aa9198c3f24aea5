#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "store/account_store.hpp"

namespace authsvc::store {

// Where the accounts live, from the -db text: a PostgreSQL connection URL ("postgresql://..." or
// "postgres://..."), or else an SQLite file, named by its path with or without a leading "sqlite:".
// memory() is a private SQLite database in memory.
class Location {
 public:
  static Location parse(std::string_view text);
  static Location memory();

  bool empty() const { return target_.empty(); }
  // Safe for a log: a URL loses its password.
  std::string shown() const;
  // A new connection with the schema in place and the statements prepared.
  Result<std::unique_ptr<AccountStore>> open() const;

 private:
  enum class Engine { sqlite, postgres };
  Location(Engine engine, std::string target) : engine_(engine), target_(std::move(target)) {}

  Engine engine_;
  std::string target_;
};

}  // namespace authsvc::store
