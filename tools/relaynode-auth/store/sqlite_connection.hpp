#pragma once
#include <memory>
#include <string>

#include "store/connection.hpp"

namespace authsvc::store {

// Opens (creating it if missing) the SQLite database at path; ":memory:" gives a private one in memory.
// nullptr and the reason in error when that fails.
std::unique_ptr<Connection> openSqlite(const std::string& path, std::string& error);

}  // namespace authsvc::store
