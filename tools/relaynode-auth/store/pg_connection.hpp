#pragma once
#include <memory>
#include <string>

#include "store/connection.hpp"

namespace authsvc::store {

// Connects to PostgreSQL with a libpq connection URL. nullptr and the reason in error when that fails.
// A connection that breaks later reconnects by itself on a later statement.
std::unique_ptr<Connection> openPostgres(const std::string& url, std::string& error);

}  // namespace authsvc::store
