#include "bearer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace authsvc {
namespace {

TEST(Bearer, OnlyTheExactSecretUnderTheBearerScheme) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"Bearer s3cret", true}, {"bearer s3cret", true}, {"BEARER s3cret", true},
      {"Bearer s3cre", false}, {"Bearer s3cretx", false}, {"Bearer S3cret", false}, {"Bearer  s3cret", false},
      {"Basic s3cret", false}, {"s3cret", false}, {"Bearer", false}, {"Bearer ", false}, {"", false},
  };
  for (const auto& [header, matches] : cases) EXPECT_EQ(bearerMatches(header, "s3cret"), matches) << header;
  EXPECT_FALSE(bearerMatches("Bearer ", ""));
}

}  // namespace
}  // namespace authsvc
