/*
 * Checks how traffic counted by meters reaches the books, from where it is read as deltas still to
 * report and as running figures per account. A Meter adds to its account when Books::sample runs
 * and once more when it is destroyed, so the tests steer the flow by choosing when meters end.
 * They also cover dropping idle accounts, capping the size of a report and cutting the live
 * connections of one account.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <map>
#include <memory>

#include "usage/books.hpp"
#include "usage/meter.hpp"

namespace usage {
namespace {

using namespace std::chrono_literals;

// Adds up the deltas by user, so a test need not care how many a user has. The limit of 1000 is
// far above what these tests create, so one call takes them all.
std::map<std::string, Flow> unreported(Books& books) {
  std::map<std::string, Flow> out;
  for (const Delta& d : books.takeUnreported(1000)) out[d.user] += d.flow;
  return out;
}

// The pointer points into the vector passed in, so that vector has to outlive its use. It is null
// when the user has no entry.
const AccountFigures* find(const std::vector<AccountFigures>& all, const std::string& user) {
  const auto it = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.user == user; });
  return it == all.end() ? nullptr : &*it;
}

TEST(Books, LiveMetersAreFoldedAtEachSampleAndTheRestWhenTheyGo) {
  Books books;
  books.keepUnreported(true);
  auto relay = std::make_unique<Meter>(books, "alice", Service::socks5Tcp);
  Meter request(books, "alice", Service::httpPlain);
  Meter other(books, "bob", Service::socks5Udp);
  relay->up(100);
  relay->down(7);
  request.down(5);
  EXPECT_TRUE(unreported(books).empty()) << "nothing is folded before a sample";

  books.sample();
  relay->up(1);
  other.up(3);
  auto taken = unreported(books);
  EXPECT_EQ(taken["alice"].up, 100u);
  // Both of alice's meters land in one account: 7 from the relay and 5 from the request make 12.
  EXPECT_EQ(taken["alice"].down, 12u);
  EXPECT_EQ(taken.count("bob"), 0u);

  relay.reset();  // its last byte arrives without a sample
  books.sample();
  taken = unreported(books);
  EXPECT_EQ(taken["alice"].up, 1u);
  EXPECT_EQ(taken["alice"].down, 0u);
  EXPECT_EQ(taken["bob"].up, 3u);
  EXPECT_TRUE(unreported(books).empty()) << "taken deltas are gone";

  const auto all = books.figures();
  const AccountFigures* alice = find(all, "alice");
  ASSERT_NE(alice, nullptr);
  // The figures keep running totals per service, which taking deltas does not reduce: 100 from the
  // first sample and 1 from the meter's end make 101.
  EXPECT_EQ(alice->bytes[index(Service::socks5Tcp)].up, 101u);
  EXPECT_EQ(alice->bytes[index(Service::socks5Tcp)].down, 7u);
  EXPECT_EQ(alice->bytes[index(Service::httpPlain)].down, 5u);
  EXPECT_EQ(alice->opened[index(Service::socks5Tcp)], 1u);
  // The relay's meter is gone, so its service has none live, while opened above still counts it.
  EXPECT_EQ(books.live()[index(Service::socks5Tcp)], 0);
  EXPECT_EQ(books.live()[index(Service::httpPlain)], 1);
}

TEST(Books, AnIdleReportedAccountGoesAnUnreportedOrLiveOneStays) {
  const auto idle = 1min;
  Books books(idle);
  books.keepUnreported(true);
  // This meter and the next are temporaries that end with their statement, so both accounts are
  // finished before the sample, whereas the named one stays live.
  Meter(books, "reported", Service::socks5Tcp).up(10);
  Meter(books, "unreported", Service::socks5Tcp).down(10);
  Meter live(books, "live", Service::httpTunnel);
  books.takeUnreported(1);  // one of the two finished accounts, whichever comes first
  const auto later = Books::Clock::now() + 2 * idle;
  books.sample(later);
  const auto all = books.figures();
  // Left are the live account and the finished one whose bytes were not taken. The other was idle
  // for longer than the minute allowed and had nothing left to report.
  EXPECT_EQ(all.size(), 2u);
  EXPECT_NE(find(all, "live"), nullptr);
  // The one left unreported is still there, and goes once its bytes are taken.
  EXPECT_EQ(books.takeUnreported(10).size(), 1u);
  books.sample(later);
  EXPECT_EQ(books.figures().size(), 1u);
}

TEST(Books, WithoutReportsNothingWaitsToBeTaken) {
  Books books;
  Meter(books, "alice", Service::socks5Tcp).up(10);
  EXPECT_TRUE(books.takeUnreported(10).empty());
  // The vector from figures() lives until the end of this statement, long enough for the pointer
  // that find returns.
  EXPECT_EQ(find(books.figures(), "alice")->bytes[0].up, 10u);
}

TEST(Books, ReportsAreCutAtTheirLargestSize) {
  Books books;
  books.keepUnreported(true);
  // Each pass ends its meter at once, leaving five accounts with one byte each. The limit of 3
  // then splits them into takes of 3 and 2.
  for (int i = 0; i < 5; ++i) Meter(books, "user" + std::to_string(i), Service::socks5Tcp).up(1);
  EXPECT_EQ(books.takeUnreported(3).size(), 3u);
  EXPECT_EQ(books.takeUnreported(3).size(), 2u);
}

TEST(Books, ACutReachesTheAccountsLiveMetersOnTheirExecutorsOnly) {
  boost::asio::io_context ctx;  // first, so it outlives what posts to it
  Books books;
  std::vector<std::string> cut;
  const auto cutter = [&](Meter& m, std::string name) {
    m.cutWith(ctx.get_executor(), [&cut, name] { cut.push_back(name); });
  };
  Meter relay(books, "alice", Service::socks5Tcp);
  Meter tunnel(books, "alice", Service::httpTunnel);
  Meter request(books, "alice", Service::httpPlain);  // nothing to cut: it ends by itself
  Meter other(books, "bob", Service::socks5Tcp);
  auto gone = std::make_unique<Meter>(books, "alice", Service::socks5Udp);
  cutter(relay, "relay");
  cutter(tunnel, "tunnel");
  cutter(other, "other");
  cutter(*gone, "gone");

  // Alice has four meters here, but request was given no way to be cut, so three are counted. The
  // one in gone still exists at this point and is counted too.
  EXPECT_EQ(books.cut("alice"), 3u);
  EXPECT_TRUE(cut.empty()) << "nothing runs off the meters' executor";
  gone.reset();  // ended before its cut came round
  ctx.run();
  // The test promises no order among the cuts of one account, so the names are sorted before they
  // are compared.
  std::sort(cut.begin(), cut.end());
  EXPECT_EQ(cut, (std::vector<std::string>{"relay", "tunnel"}));
  EXPECT_EQ(books.cut("nobody"), 0u);
}

}  // namespace
}  // namespace usage
