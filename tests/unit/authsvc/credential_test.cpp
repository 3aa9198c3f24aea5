#include "credential.hpp"

#include <gtest/gtest.h>

namespace authsvc {
namespace {

TEST(Credential, MatchesOnlyItsOwnPasswordAndNeverShowsIt) {
  const std::string password("p\0\xff w=1", 7);
  const std::string c = makeCredential(password, 1000);
  EXPECT_TRUE(checkCredential(c, password));
  EXPECT_FALSE(checkCredential(c, "p"));
  EXPECT_FALSE(checkCredential(c, password + "x"));
  EXPECT_FALSE(checkCredential(c, ""));
  EXPECT_EQ(c.find(password), std::string::npos);
  EXPECT_TRUE(c.starts_with("pbkdf2-sha256$1000$"));
  // A fresh salt each time: equal passwords do not show as equal credentials.
  EXPECT_NE(makeCredential(password, 1000), c);
}

TEST(Credential, AnythingUnreadableMatchesNothing) {
  const std::string good = makeCredential("pw", 5);
  ASSERT_TRUE(checkCredential(good, "pw"));
  const auto fields = [&] {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t end; (end = good.find('$', start)) != std::string::npos; start = end + 1)
      f.push_back(good.substr(start, end - start));
    f.push_back(good.substr(start));
    return f;
  }();
  ASSERT_EQ(fields.size(), 4u);
  const std::string& salt = fields[2];
  const std::string& hash = fields[3];
  for (const std::string& bad : std::vector<std::string>{
           std::string(),
           "pw",
           "pbkdf2-sha1$5$" + salt + "$" + hash,
           "pbkdf2-sha256$0$" + salt + "$" + hash,
           "pbkdf2-sha256$6$" + salt + "$" + hash,
           "pbkdf2-sha256$99999999999$" + salt + "$" + hash,
           "pbkdf2-sha256$5x$" + salt + "$" + hash,
           "pbkdf2-sha256$5$" + salt.substr(1) + "$" + hash,
           "pbkdf2-sha256$5$" + salt + "$" + hash.substr(2),
           "pbkdf2-sha256$5$" + salt + "$" + hash + "$",
           "pbkdf2-sha256$5$zz" + salt.substr(2) + "$" + hash,
       }) {
    EXPECT_FALSE(checkCredential(bad, "pw")) << bad;
  }
}

}  // namespace
}  // namespace authsvc
