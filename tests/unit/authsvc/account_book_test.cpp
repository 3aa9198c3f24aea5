#include "account_book.hpp"

#include <gtest/gtest.h>

#include <ctime>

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

TEST(AccountBook, AnAccountWhoseQuotaIsUsedUpIsRefusedUntilTheQuotaGrows) {
  test::SqliteFile file;
  auto store = file.open();
  ASSERT_EQ(store->add("alice", {makeCredential("s3cret", 3), {}}).value, true);
  // A total, so the test does not depend on the day it runs in; the periods are tested on the store.
  ASSERT_EQ(store->setQuota("alice", parseQuota(std::vector<std::string_view>{"100", "total"}).quota).value, true);
  AccountBook book;
  EXPECT_EQ(ask(book, *store, "alice", "s3cret").kind, Kind::granted);
  const auto now = std::time(nullptr);
  ASSERT_EQ(store->record({"n", "00112233aabbccdd", 1, now, {{"alice", 40, 60}}}).value, true);
  EXPECT_EQ(ask(book, *store, "alice", "s3cret").kind, Kind::quotaUsedUp);
  EXPECT_EQ(ask(book, *store, "alice", "wrong").kind, Kind::wrongPassword) << "the password is judged first";
  // The database goes away: what was last read still refuses.
  file.sql("ALTER TABLE relaynode_usage RENAME TO away");
  const Verdict away = ask(book, *store, "alice", "s3cret");
  EXPECT_EQ(away.kind, Kind::quotaUsedUp);
  EXPECT_TRUE(away.lastGood);
  file.sql("ALTER TABLE away RENAME TO relaynode_usage");
  ASSERT_EQ(store->setQuota("alice", parseQuota(std::vector<std::string_view>{"101", "total"}).quota).value, true);
  EXPECT_EQ(ask(book, *store, "alice", "s3cret").kind, Kind::granted);
}

// The work factor a credential asks for: its second field.
std::string iterationsOf(const std::string& credential) {
  const auto first = credential.find('$');
  return credential.substr(first + 1, credential.find('$', first + 1) - first - 1);
}

// Every credential check the book makes, passed on to the real one.
struct RecordedChecks {
  struct Check {
    std::string credential, password;
  };
  std::vector<Check> seen;
  AccountBook::CredentialCheck check() {
    return [this](std::string_view credential, std::string_view password) {
      seen.push_back({std::string(credential), std::string(password)});
      return checkCredential(credential, password);
    };
  }
};

TEST(AccountBook, AnUnknownUserCostsTheSameDerivationAsAWrongPassword) {
  // The store's own credentials: as the accounts command makes them, and as a mirrored file's are.
  test::SqliteFile file;
  auto database = file.open();
  ASSERT_EQ(database->add("alice", {makeCredential("s3cret", storedIterations), {}}).value, true);
  runtime::test::TempDir dir;
  const std::string path = dir.file("accounts");
  runtime::test::writeFile(path, "alice s3cret 3 1 1\n");
  auto memory = std::move(*store::Location::memory().open().value);

  RecordedChecks fromDatabase, fromFile;
  AccountBook databaseBook(std::nullopt, fromDatabase.check());
  AccountBook fileBook(AccountsFile{path}, fromFile.check());
  ASSERT_TRUE(fileBook.sync(*memory));
  struct Case {
    const char* name;
    AccountBook& book;
    store::AccountStore& store;
    RecordedChecks& checks;
  } const cases[] = {{"database", databaseBook, *database, fromDatabase},
                     {"accounts file", fileBook, *memory, fromFile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.book, c.store, "alice", "wrong").kind, Kind::wrongPassword);
    ASSERT_EQ(c.checks.seen.size(), 1u);
    const std::string stored = c.checks.seen[0].credential;

    // The empty password is the one the stand-in was made from: the check is real and says yes, and the
    // user is still unknown.
    for (const std::string password : {"wrong", "", "s3cret"}) {
      c.checks.seen.clear();
      EXPECT_EQ(ask(c.book, c.store, "nobody", password).kind, Kind::unknownUser) << password;
      ASSERT_EQ(c.checks.seen.size(), 1u) << "an unknown user is derived too";
      const auto& dummy = c.checks.seen[0];
      EXPECT_EQ(dummy.password, password);
      EXPECT_NE(dummy.credential, stored);
      EXPECT_EQ(iterationsOf(dummy.credential), iterationsOf(stored)) << "at the store's cost";
      EXPECT_EQ(checkCredential(dummy.credential, password), password.empty()) << "a credential that derives";
    }
  }
  EXPECT_EQ(iterationsOf(fromDatabase.seen[0].credential), std::to_string(storedIterations));
}

}  // namespace
}  // namespace authsvc
