#include <gtest/gtest.h>

#include <ctime>

#include "credential.hpp"
#include "sqlite_fixture.hpp"
#include "store/account_store.hpp"

namespace authsvc::store {
namespace {

constexpr std::int64_t hour = 3600;
// 2026-12-18 10:00 UTC, a Friday.
constexpr std::int64_t friday = 1766052000;

UsageReport report(std::string node, std::string boot, std::uint64_t seq, std::int64_t time,
                   std::vector<UsageEntry> entries) {
  return {std::move(node), std::move(boot), seq, time, std::move(entries)};
}

Quota quota(std::vector<std::string_view> words) { return *parseQuota(words).quota; }

TEST(UsageStore, EachReportCountsOnceAndAddsUpPerHour) {
  test::SqliteFile file;
  auto store = file.open();
  const std::string boot = "00112233aabbccdd";
  // (node, boot, seq) of each report sent, the time of its deltas, whether it is new.
  struct Sent {
    std::string node, boot;
    std::uint64_t seq;
    std::int64_t time;
    bool fresh;
  };
  const std::vector<Sent> sent{
      {"n1", boot, 1, friday, true},
      {"n1", boot, 1, friday, false},             // the answer was lost: sent again
      {"n1", boot, 2, friday + 10, true},
      {"n1", boot, 1, friday, false},             // older than one taken
      {"n2", boot, 1, friday + 20, true},         // another node, same boot id and seq
      {"n1", "ffeeddccbbaa9988", 1, friday, true},  // n1 restarted
      {"n1", boot, 3, friday + hour, true},       // the next hour
  };
  for (const auto& s : sent) {
    const auto taken = store->record(report(s.node, s.boot, s.seq, s.time, {{"alice", 100, 1000}, {"bob", 1, 0}}));
    ASSERT_TRUE(taken.value) << taken.error;
    EXPECT_EQ(*taken.value, s.fresh) << s.node << " " << s.seq;
  }
  const auto fresh = static_cast<std::uint64_t>(std::count_if(sent.begin(), sent.end(), [](auto& s) { return s.fresh; }));
  const auto all = store->usage(std::nullopt, allHours);
  ASSERT_TRUE(all.value) << all.error;
  EXPECT_EQ(*all.value, (std::vector<UsageTotal>{{"alice", 100u * fresh, 1000u * fresh}, {"bob", 1u * fresh, 0}}));

  const HourRange firstHour{friday / hour, friday / hour + 1};
  EXPECT_EQ(*store->usage("alice", firstHour).value, (std::vector<UsageTotal>{{"alice", 100u * (fresh - 1), 1000u * (fresh - 1)}}));
  EXPECT_EQ(*store->used("alice", {friday / hour + 1, friday / hour + 2}).value, 1100u);
  EXPECT_TRUE(store->usage("carol", allHours).value->empty());
  EXPECT_EQ(*store->used("carol", allHours).value, 0u);
}

TEST(UsageStore, AFailedReportLeavesNothingAndIsTakenWhenSentAgain) {
  test::SqliteFile file;
  auto store = file.open();
  file.sql("CREATE TRIGGER no_bob BEFORE INSERT ON relaynode_usage WHEN NEW.userid = CAST('bob' AS BLOB) BEGIN "
           "SELECT RAISE(ABORT, 'no bob'); END");
  const auto r = report("n1", "00112233aabbccdd", 1, friday, {{"alice", 5, 5}, {"bob", 1, 1}});
  EXPECT_FALSE(store->record(r).value);
  EXPECT_TRUE(store->usage(std::nullopt, allHours).value->empty());
  file.sql("DROP TRIGGER no_bob");
  EXPECT_EQ(store->record(r).value, true);
  EXPECT_EQ(store->usage(std::nullopt, allHours).value->size(), 2u);
}

TEST(UsageStore, AQuotaUsedUpShowsInTheAccountAndTheReportAnswer) {
  test::SqliteFile file;
  auto store = file.open();
  for (const auto* id : {"alice", "bob", "carol"})
    ASSERT_EQ(store->add(id, {makeCredential("pw", 1), {}}).value, true);
  EXPECT_EQ(store->setQuota("alice", quota({"1000", "day"})).value, true);
  EXPECT_EQ(store->setQuota("bob", quota({"1000", "total"})).value, true);
  EXPECT_EQ(store->setQuota("nobody", quota({"1", "day"})).value, false);
  EXPECT_EQ(*store->quota("alice").value, quota({"1000", "day"}));

  // Yesterday's bytes count for bob's total but not for alice's day.
  ASSERT_EQ(store->record(report("n", "00112233aabbccdd", 1, friday - 24 * hour, {{"alice", 600, 0}, {"bob", 600, 0}})).value, true);
  ASSERT_EQ(store->record(report("n", "00112233aabbccdd", 2, friday, {{"alice", 900, 99}, {"bob", 300, 99}, {"carol", 5000, 0}})).value, true);
  const std::vector<UsageEntry> entries{{"alice", 0, 0}, {"bob", 0, 0}, {"carol", 0, 0}};
  EXPECT_EQ(*store->exhausted(entries, friday).value, std::vector<std::string>{});
  ASSERT_EQ(store->record(report("n", "00112233aabbccdd", 3, friday, {{"alice", 0, 1}, {"bob", 0, 1}})).value, true);
  EXPECT_EQ(*store->exhausted(entries, friday).value, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(*store->exhausted(entries, friday + 24 * hour).value, std::vector<std::string>{"bob"});

  const auto alice = store->find("alice", friday);
  ASSERT_TRUE(alice.value && *alice.value) << alice.error;
  EXPECT_TRUE((*alice.value)->quotaUsedUp);
  EXPECT_FALSE((*store->find("alice", friday + 24 * hour).value)->quotaUsedUp);
  EXPECT_FALSE((*store->find("carol", friday).value)->quotaUsedUp);

  // Cleared, or gone with its account: a new alice starts without one.
  EXPECT_EQ(store->setQuota("bob", std::nullopt).value, true);
  EXPECT_FALSE((*store->find("bob", friday).value)->quotaUsedUp);
  EXPECT_EQ(store->remove("alice").value, true);
  ASSERT_EQ(store->add("alice", {makeCredential("pw", 1), {}}).value, true);
  EXPECT_FALSE((*store->find("alice", friday).value)->quota);
  EXPECT_EQ(*store->used("alice", allHours).value, 1600u);  // usage stays on record
}

TEST(UsageStore, AQuotaRowTheCommandWouldNotWriteIsRefusedByName) {
  test::SqliteFile file;
  auto store = file.open();
  ASSERT_EQ(store->add("alice", {"c", {}}).value, true);
  file.sql("INSERT INTO relaynode_quotas VALUES (CAST('alice' AS BLOB), 10, 'fortnight', NULL)");
  const auto found = store->find("alice");
  EXPECT_FALSE(found.value);
  EXPECT_NE(found.error.find("quota of \"alice\""), std::string::npos) << found.error;
}

TEST(UsageStore, ADatabaseOfTheEarlierSchemaGainsTheNewTablesAndKeepsItsAccounts) {
  test::SqliteFile file;
  file.sql("CREATE TABLE relaynode_accounts (userid BLOB PRIMARY KEY, credential TEXT NOT NULL, maxconn TEXT, "
           "speed_up TEXT, speed_down TEXT, answer TEXT NOT NULL); INSERT INTO relaynode_accounts VALUES "
           "(CAST('alice' AS BLOB), 'cred', '3', NULL, '10', 'ok')");
  auto store = file.open();
  ASSERT_TRUE(store);
  const auto alice = store->find("alice");
  ASSERT_TRUE(alice.value && *alice.value) << alice.error;
  EXPECT_EQ((*alice.value)->credential, "cred");
  EXPECT_EQ((*alice.value)->terms, (Terms{"3", std::nullopt, "10", AnswerMode::ok}));
  EXPECT_EQ(store->setQuota("alice", quota({"10", "month"})).value, true);
  EXPECT_EQ(store->record(report("n", "00112233aabbccdd", 1, friday, {{"alice", 1, 2}})).value, true);
  EXPECT_EQ(*store->usage("alice", allHours).value, (std::vector<UsageTotal>{{"alice", 1, 2}}));
}

}  // namespace
}  // namespace authsvc::store
