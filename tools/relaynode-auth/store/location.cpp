/*
 * Sorts a database text into an engine and its target, opens a store on it, and renders it for
 * display without the password.
 */
#include "store/location.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "store/pg_connection.hpp"
#include "store/sqlite_connection.hpp"

namespace authsvc::store {

Location Location::parse(std::string_view text) {
  if (text.starts_with("postgresql://") || text.starts_with("postgres://"))
    return {Engine::postgres, std::string(text)};
  // "sqlite:a.db" and "a.db" give the same target; "sqlite:" alone gives an empty one, for which
  // empty() is true.
  if (text.starts_with("sqlite:")) text.remove_prefix(7);
  return {Engine::sqlite, std::string(text)};
}

Location Location::memory() { return {Engine::sqlite, ":memory:"}; }

std::string Location::shown() const {
  if (engine_ == Engine::sqlite) return "sqlite:" + target_;
  auto parsed = boost::urls::parse_uri(target_);
  // Without a parse the password cannot be located, so none of the text is shown.
  if (!parsed) return "postgresql URL (unparsable, not shown)";
  boost::urls::url url = *parsed;
  url.remove_password();
  // libpq also takes the password as a query parameter.
  url.params().erase("password");
  return std::string(url.buffer());
}

Result<std::unique_ptr<AccountStore>> Location::open() const {
  std::string error;
  auto connection = engine_ == Engine::postgres ? openPostgres(target_, error) : openSqlite(target_, error);
  // A null connection has left its reason in error; otherwise ownership passes to the store.
  if (!connection) return {std::nullopt, std::move(error)};
  return AccountStore::open(std::move(connection));
}

}  // namespace authsvc::store
