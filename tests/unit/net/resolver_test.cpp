/*
 * Checks host lookups and the choice of one address among their answers. The fixture's tests share
 * a fake name server that answers a.test and leaves never.test hanging. lookUp spawns a coroutine
 * on an io_context, and its completion handler fills an optional Outcome held by the test. Nothing
 * moves until the test calls run_for, so an Outcome still empty after a run means a lookup still
 * pending. The Outcomes are captured by reference and have to outlive the runs.
 */
#include "net/resolver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <optional>

#include "fake_dns.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class Resolver : public ::testing::Test {
 protected:
  // One server object serves the whole suite, so a test must not assume that it starts with a
  // fresh one.
  static void SetUpTestSuite() {
    dns = new testing_support::FakeDns("127.0.0.77", {{"a.test", "10.1.2.3"}}, {"never.test"});
  }
  static void TearDownTestSuite() { delete dns; }
  static inline testing_support::FakeDns* dns = nullptr;
};

struct Outcome {
  net::Lookup lookup;
  std::chrono::steady_clock::duration took;
};

// The default slot is not connected to a signal, so such a lookup cannot be cancelled. The time
// taken counts from before the spawn and includes any wait for the io_context to run.
void lookUp(asio::io_context& io, const std::string& name, std::optional<Outcome>& out,
            asio::cancellation_slot slot = {}) {
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(io, net::lookupHost(name),
                 asio::bind_cancellation_slot(slot, [&out, start](std::exception_ptr, net::Lookup l) {
                   out = Outcome{std::move(l), std::chrono::steady_clock::now() - start};
                 }));
}

TEST_F(Resolver, ASlowNameHoldsUpNoOtherLookup) {
  asio::io_context io;
  std::optional<Outcome> slow, named, hosts, literal;
  lookUp(io, "never.test", slow);
  lookUp(io, "a.test", named);
  lookUp(io, "localhost", hosts);
  lookUp(io, "192.0.2.7", literal);
  // Long enough for the three names that can be answered, yet below the one second after which the
  // silent one times out.
  io.run_for(500ms);

  EXPECT_FALSE(slow) << "the name server never answers this one";
  // The lines below dereference these three, so the test has to stop here if one is empty.
  ASSERT_TRUE(named && hosts && literal);
  ASSERT_EQ(named->lookup.addresses.size(), 1u) << named->lookup.error;
  EXPECT_EQ(named->lookup.addresses[0].to_string(), "10.1.2.3");
  ASSERT_FALSE(hosts->lookup.addresses.empty()) << hosts->lookup.error;
  EXPECT_TRUE(hosts->lookup.addresses[0].is_loopback());
  EXPECT_EQ(literal->lookup.addresses[0].to_string(), "192.0.2.7");
  EXPECT_EQ(dns->queriesOf("localhost"), 0);  // the hosts file answers it
  EXPECT_EQ(dns->queriesOf("192.0.2.7"), 0);  // literals never reach the resolver

  // The pending lookup resumes where the first run left it. run_for returns once no work is left,
  // so five seconds is a ceiling.
  io.run_for(5s);  // resolv.conf allows one try of one second
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->lookup.error, "lookup never.test: i/o timeout");
}

TEST_F(Resolver, UnknownNamesAndCancelledLookupsFailWithWords) {
  asio::io_context io;
  std::optional<Outcome> unknown, cancelled;
  asio::cancellation_signal cancel;
  lookUp(io, "nobody.test", unknown);
  lookUp(io, "never.test", cancelled, cancel.slot());
  // The first run brings the lookup to its wait, so that the signal finds it in flight. Emitting
  // only requests the cancellation; the handler needs the second run to be called.
  io.run_for(200ms);
  cancel.emit(asio::cancellation_type::terminal);
  io.run_for(200ms);

  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->lookup.error, "lookup nobody.test: no such host");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->lookup.addresses.empty());
  // The signal comes after about 200 ms. Staying under the one second timeout shows that the
  // signal ended the lookup.
  EXPECT_LT(cancelled->took, 1s);
}

// The resolver runs on an io_context; a caller on any other executor gets words, not a bad cast.
TEST_F(Resolver, AnExecutorWithoutIoContextFailsWithWords) {
  asio::thread_pool pool(1);
  auto done = asio::co_spawn(pool, net::lookupHost("pool.test"), asio::use_future);
  // Blocks the test's thread while the pool's own thread runs the coroutine.
  const net::Lookup l = done.get();
  EXPECT_TRUE(l.addresses.empty());
  EXPECT_EQ(l.error, "lookup pool.test: the caller's executor has no io_context");
  EXPECT_EQ(dns->queriesOf("pool.test"), 0);
}

TEST(PickAddress, FirstOfThePreferredFamilyElseTheFirst) {
  using asio::ip::make_address;
  const auto v4a = make_address("192.0.2.1"), v4b = make_address("192.0.2.2");
  const auto v6a = make_address("2001:db8::1"), v6b = make_address("2001:db8::2");
  struct Case {
    std::vector<asio::ip::address> answers;
    bool preferV6;
    std::optional<asio::ip::address> picked;
  };
  // The order of the answers decides within a family, not the numeric order: v4b comes first in
  // the fourth case and is picked, although v4a is lower.
  const std::vector<Case> cases = {
      {{v6a, v4a, v4b}, false, v4a}, {{v6a, v6b}, false, v6a}, {{v4a, v6a, v6b}, true, v6a},
      {{v4b, v4a}, true, v4b},       {{}, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(net::pickAddress(c.answers, c.preferV6), c.picked);
}

}  // namespace
