/*
 * Runs host lookups for datagrams and checks the address or error text that comes back. The
 * resolve helper gives each lookup its own io_context and hands the finished result to the test,
 * so no test shares state with another. The choice among several answers is checked apart from it,
 * by passing address lists straight to pickAddress.
 */
#include "socks5/udp_resolve.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace {

socks5::ResolvedHost resolve(const std::string& name) {
  boost::asio::io_context io;
  // co_spawn only queues the coroutine. io.run() drives it to its end, so get() below finds the
  // result ready, or rethrows what the coroutine threw.
  auto result = boost::asio::co_spawn(io, socks5::resolveDatagramHost(name), boost::asio::use_future);
  io.run();
  return result.get();
}

TEST(UdpResolve, LiteralsAreTakenAsTheyAre) {
  for (const std::string name : {"127.0.0.1", "192.0.2.10", "::1", "2001:db8::7"}) {
    SCOPED_TRACE(name);
    const auto r = resolve(name);
    ASSERT_TRUE(r.ip);
    EXPECT_EQ(r.ip->to_string(), name);
  }
}

// localhost is answered by the hosts file, never by a name server.
TEST(UdpResolve, NameGoesThroughTheResolver) {
  const auto r = resolve("localhost");
  ASSERT_TRUE(r.ip) << r.error;
  EXPECT_TRUE(r.ip->is_loopback());
}

TEST(UdpResolve, PicksTheFirstAnswerOfThePreferredFamilyElseTheFirstAnswer) {
  using boost::asio::ip::make_address;
  const auto v4a = make_address("192.0.2.1"), v4b = make_address("192.0.2.2");
  const auto v6a = make_address("2001:db8::1"), v6b = make_address("2001:db8::2");
  struct Case {
    std::vector<boost::asio::ip::address> answers;
    bool preferV6;
    std::optional<boost::asio::ip::address> picked;
  };
  const std::vector<Case> cases = {
      {{v6a, v4a, v4b}, false, v4a},
      {{v6a, v6b}, false, v6a},
      {{v4a, v6a, v6b}, true, v6a},
      {{v4b, v4a}, true, v4b},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(socks5::pickAddress(c.answers, c.preferV6), c.picked);
  }
}

TEST(UdpResolve, FailureCarriesTheWordsForTheLogLine) {
  const auto r = resolve("");
  EXPECT_FALSE(r.ip);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(r.error.rfind("lookup : ", 0), 0u) << r.error;
}

}  // namespace
