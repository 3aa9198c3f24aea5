#include "store/location.hpp"

#include <gtest/gtest.h>

namespace authsvc::store {
namespace {

TEST(Location, ShownNeverHoldsAPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://relay:s3cret@db.example:5433/accounts", "postgresql://relay@db.example:5433/accounts"},
      {"postgres://relay@10.0.0.5/accounts?sslmode=require&password=s3cret",
       "postgres://relay@10.0.0.5/accounts?sslmode=require"},
      {"postgresql:///accounts?host=/run/postgresql", "postgresql:///accounts?host=/run/postgresql"},
      {"/var/lib/relaynode-auth/accounts.db", "sqlite:/var/lib/relaynode-auth/accounts.db"},
      {"sqlite:accounts.db", "sqlite:accounts.db"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(Location::parse(text).shown(), shown) << text;
}

}  // namespace
}  // namespace authsvc::store
