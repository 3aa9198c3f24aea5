#include "store/account_store.hpp"

#include <gtest/gtest.h>

#include "sqlite_fixture.hpp"

namespace authsvc::store {
namespace {

// Found to be missing, as opposed to not looked up because of an error.
bool absent(const Result<std::optional<StoredAccount>>& r) { return r.value && !*r.value; }

Terms terms(std::optional<std::string> maxconn, AnswerMode mode = AnswerMode::ok) {
  return {std::move(maxconn), "1024", std::nullopt, mode};
}

TEST(AccountStore, AddChangeRemoveOneAccount) {
  test::SqliteFile file;
  auto store = file.open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(absent(store->find("alice")));

  const StoredAccount alice{"cred-1", terms("3")};
  EXPECT_EQ(store->add("alice", alice).value, true);
  EXPECT_EQ(store->add("alice", {"cred-2", terms("9")}).value, false);
  auto found = store->find("alice");
  ASSERT_TRUE(found.value && *found.value);
  EXPECT_EQ((*found.value)->credential, "cred-1");
  EXPECT_EQ((*found.value)->terms, alice.terms);

  EXPECT_EQ(store->changeTerms("alice", terms("null", AnswerMode::deny)).value, true);
  EXPECT_EQ(store->changeCredential("alice", "cred-3").value, true);
  found = store->find("alice");
  EXPECT_EQ((*found.value)->credential, "cred-3");
  EXPECT_EQ((*found.value)->terms, terms("null", AnswerMode::deny));

  EXPECT_EQ(store->changeTerms("bob", terms("1")).value, false);
  EXPECT_EQ(store->changeCredential("bob", "x").value, false);
  EXPECT_EQ(store->remove("bob").value, false);
  EXPECT_EQ(store->remove("alice").value, true);
  EXPECT_TRUE(absent(store->find("alice")));
}

TEST(AccountStore, UserIdsAreBytesComparedExactly) {
  test::SqliteFile file;
  auto store = file.open();
  const std::vector<std::string> ids{"alice", "Alice", "alice ", std::string("a\0b", 3), "\xff\xfe", "x'); --"};
  for (std::size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(store->add(ids[i], {"cred-" + std::to_string(i), terms(std::to_string(i))}).value, true) << i;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto found = store->find(ids[i]);
    ASSERT_TRUE(found.value && *found.value) << i;
    EXPECT_EQ((*found.value)->credential, "cred-" + std::to_string(i));
  }
  EXPECT_TRUE(absent(store->find("a")));
  EXPECT_EQ(store->list().value->size(), ids.size());
}

TEST(AccountStore, PutMergesOrReplacesInOneGoAndPersists) {
  test::SqliteFile file;
  {
    auto store = file.open();
    ASSERT_EQ(store->add("kept", {"k", terms("1")}).value, true);
    ASSERT_EQ(store->add("old", {"o", terms("1")}).value, true);
    EXPECT_EQ(store->put({{"old", {"o2", terms("2")}}, {"new", {"n", terms("3")}}}, false), "");
    const auto all = store->list();
    ASSERT_TRUE(all.value);
    std::vector<std::string> ids;
    for (const auto& [id, account] : *all.value) ids.push_back(id + "=" + account.credential);
    EXPECT_EQ(ids, (std::vector<std::string>{"kept=k", "new=n", "old=o2"}));
  }
  auto reopened = file.open();
  EXPECT_EQ(reopened->put({{"only", {"x", terms("4")}}}, true), "");
  const auto all = reopened->list();
  ASSERT_EQ(all.value->size(), 1u);
  EXPECT_EQ(all.value->front().first, "only");
}

TEST(AccountStore, ARowWithAnAnswerThisServiceLacksIsRefusedByName) {
  // Rows once written for answers the service no longer gives must not come back as some other answer.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"'badhex'", R"(account "alice" with unknown answer "badhex")"},
      {"'status500'", R"(account "alice" with unknown answer "status500")"},
      {"'OK'", R"(account "alice" with unknown answer "OK")"},
      {"''", R"(account "alice" with unknown answer "")"},
  };
  for (const auto& [stored, error] : cases) {
    test::SqliteFile file;
    auto store = file.open();
    ASSERT_EQ(store->add("alice", {"c", terms("1")}).value, true);
    ASSERT_EQ(store->add("bob", {"c", terms("2")}).value, true);
    file.sql("UPDATE relaynode_accounts SET answer = " + stored + " WHERE userid = CAST('alice' AS BLOB)");
    const auto found = store->find("alice");
    EXPECT_FALSE(found.value) << stored;
    EXPECT_EQ(found.error, error);
    const auto all = store->list();
    EXPECT_FALSE(all.value) << stored;
    EXPECT_EQ(all.error, error);
    EXPECT_EQ((*store->find("bob").value)->terms, terms("2"));
  }
}

TEST(AccountStore, ADatabaseFailureIsAnErrorNeverAMissingAccount) {
  test::SqliteFile file;
  auto store = file.open();
  ASSERT_EQ(store->add("alice", {"c", terms("1")}).value, true);
  file.sql("ALTER TABLE relaynode_accounts RENAME TO elsewhere");
  const auto found = store->find("alice");
  EXPECT_FALSE(found.value);
  EXPECT_NE(found.error.find("relaynode_accounts"), std::string::npos) << found.error;
  EXPECT_FALSE(store->add("bob", {"c", terms("1")}).value);
  // The failed batch leaves nothing half done.
  file.sql("ALTER TABLE elsewhere RENAME TO relaynode_accounts; CREATE TRIGGER no_bob BEFORE INSERT ON "
           "relaynode_accounts WHEN NEW.userid = CAST('bob' AS BLOB) BEGIN SELECT RAISE(ABORT, 'no bob'); END");
  EXPECT_NE(store->put({{"carl", {"c", terms("1")}}, {"bob", {"b", terms("1")}}}, true), "");
  EXPECT_EQ(store->list().value->size(), 1u);
  EXPECT_TRUE(absent(store->find("carl")));
}

}  // namespace
}  // namespace authsvc::store
