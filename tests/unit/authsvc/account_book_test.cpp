#include "account_book.hpp"

#include <gtest/gtest.h>

#include "credential.hpp"
#include "sqlite_fixture.hpp"
#include "store/location.hpp"

namespace authsvc {
namespace {

using Kind = Verdict::Kind;

Verdict ask(AccountBook& book, store::AccountStore& store, const std::string& user, const std::string& password) {
  return book.decide(store, {user, password, "10.0.0.1"});
}

TEST(AccountBook, DecidesFromTheDatabaseAndFallsBackToTheLastDataRead) {
  test::SqliteFile file;
  auto store = file.open();
  const Terms aliceTerms{"3", "1024", "2048", AnswerMode::ok};
  ASSERT_EQ(store->add("alice", {makeCredential("s3cret", 3), aliceTerms}).value, true);
  ASSERT_EQ(store->add("bob", {makeCredential("pw", 3), {}}).value, true);
  AccountBook book;

  Verdict v = ask(book, *store, "alice", "s3cret");
  EXPECT_EQ(v.kind, Kind::granted);
  EXPECT_EQ(v.terms, aliceTerms);
  EXPECT_FALSE(v.lastGood);
  EXPECT_EQ(ask(book, *store, "alice", "S3cret").kind, Kind::wrongPassword);
  EXPECT_EQ(ask(book, *store, "nobody", "x").kind, Kind::unknownUser);

  // The database goes away: alice was read before, bob never was.
  file.sql("ALTER TABLE relaynode_accounts RENAME TO away");
  v = ask(book, *store, "alice", "s3cret");
  EXPECT_EQ(v.kind, Kind::granted);
  EXPECT_EQ(v.terms, aliceTerms);
  EXPECT_TRUE(v.lastGood);
  v = ask(book, *store, "alice", "wrong");
  EXPECT_EQ(v.kind, Kind::wrongPassword);
  EXPECT_TRUE(v.lastGood);
  EXPECT_EQ(ask(book, *store, "bob", "pw").kind, Kind::unavailable);
  EXPECT_EQ(ask(book, *store, "nobody", "x").kind, Kind::unavailable);

  // Back, with alice removed meanwhile: the database wins, and the old data is not used again.
  file.sql("ALTER TABLE away RENAME TO relaynode_accounts; DELETE FROM relaynode_accounts WHERE userid = "
           "CAST('alice' AS BLOB)");
  EXPECT_EQ(ask(book, *store, "alice", "s3cret").kind, Kind::unknownUser);
  EXPECT_EQ(ask(book, *store, "bob", "pw").kind, Kind::granted);
  file.sql("ALTER TABLE relaynode_accounts RENAME TO away");
  EXPECT_EQ(ask(book, *store, "alice", "s3cret").kind, Kind::unavailable);
  EXPECT_EQ(ask(book, *store, "bob", "pw").kind, Kind::granted);
}

TEST(AccountBook, AMirroredFileReplacesTheStoreWhenItChanges) {
  runtime::test::TempDir dir;
  const std::string path = dir.file("accounts");
  runtime::test::writeFile(path, "alice s3cret 3 1 1\nbob pw 1 - - deny\n");
  auto store = std::move(*store::Location::memory().open().value);
  AccountBook book(AccountsFile{path});
  ASSERT_TRUE(book.sync(*store));
  EXPECT_EQ(ask(book, *store, "alice", "s3cret").kind, Kind::granted);
  EXPECT_EQ(ask(book, *store, "bob", "pw").terms.mode, AnswerMode::deny);

  runtime::test::writeFile(path + ".new", "carl pw 1 1 1\n");
  std::rename((path + ".new").c_str(), path.c_str());
  EXPECT_EQ(ask(book, *store, "alice", "s3cret").kind, Kind::unknownUser);
  EXPECT_EQ(ask(book, *store, "carl", "pw").kind, Kind::granted);

  // Gone: the accounts last read stay in force.
  std::remove(path.c_str());
  EXPECT_EQ(ask(book, *store, "carl", "pw").kind, Kind::granted);
  EXPECT_TRUE(book.sync(*store));
  EXPECT_FALSE(AccountBook(AccountsFile{path}).sync(*store));
}

}  // namespace
}  // namespace authsvc
