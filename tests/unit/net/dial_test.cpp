#include "net/dial.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "net/address.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A listener whose accept queue is full drops further SYNs, so a connect to it neither succeeds nor
// fails: the dial's time limit decides.
TEST(TcpDial, RunningOutOfTimeGivesConnectTimeout) {
  asio::io_context ioc{1};
  tcp::acceptor full(ioc);
  full.open(tcp::v4());
  full.bind({asio::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  std::vector<tcp::socket> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.emplace_back(ioc);
    fillers.back().async_connect(full.local_endpoint(), [](const boost::system::error_code&) {});
  }
  ioc.run_for(200ms);

  std::optional<net::rst> result;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(ioc, net::TcpDial(asio::ip::make_address("127.0.0.1"), full.local_endpoint(), 300ms),
                 [&](std::exception_ptr, net::rst r) {
                   result = std::move(r);
                   ioc.stop();
                 });
  ioc.restart();
  ioc.run_for(5s);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->tcn);
  EXPECT_EQ(result->error, "connect timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(TcpDial, RefusedAndConnectedFromTheGivenAddress) {
  asio::io_context ioc{1};
  tcp::acceptor open(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const auto closedPort = [&] {
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint();
  }();
  std::vector<net::rst> results;
  for (const auto& ep : {closedPort, open.local_endpoint()})
    asio::co_spawn(ioc, net::TcpDial(asio::ip::make_address("127.0.0.2"), ep, 5s),
                   [&](std::exception_ptr, net::rst r) { results.push_back(std::move(r)); });
  ioc.run_for(3s);
  ASSERT_EQ(results.size(), 2u);
  const auto& refused = results[0].tcn ? results[1] : results[0];
  const auto& made = results[0].tcn ? results[0] : results[1];
  EXPECT_EQ(refused.error,
            "dial tcp 127.0.0.2:0->127.0.0.1:" + std::to_string(closedPort.port()) + ": connect: connection refused");
  ASSERT_TRUE(made.tcn);
  EXPECT_EQ(made.tcn->local_endpoint().address().to_string(), "127.0.0.2");
}

// The dialled socket belongs to ioc, which must therefore outlive the result.
net::rst dialText(asio::io_context& ioc, const std::string& address,
                  std::optional<asio::ip::address_v4> source, net::AddressFilter permitted = {}) {
  std::optional<net::rst> result;
  asio::co_spawn(ioc, net::dialHostPort(address, source, std::move(permitted)),
                 [&](std::exception_ptr, net::rst r) { result = std::move(r); });
  ioc.restart();
  ioc.run_for(5s);
  return result ? std::move(*result) : net::rst{std::nullopt, "no result"};
}

// The HTTP proxy's dial: "host:port" text, bound to the client's address, IPv4 targets only when bound.
TEST(DialHostPort, BoundDialsReachOnlyIPv4Targets) {
  asio::io_context ioc{1};
  tcp::acceptor v4(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::acceptor v6(ioc, {asio::ip::make_address("::1"), 0});
  const auto from = asio::ip::make_address_v4("127.0.0.3");
  const std::string v4port = std::to_string(v4.local_endpoint().port());
  const std::string v6port = std::to_string(v6.local_endpoint().port());

  net::rst bound = dialText(ioc, "127.0.0.1:" + v4port, from);
  ASSERT_TRUE(bound.tcn) << bound.error;
  EXPECT_EQ(bound.tcn->local_endpoint().address().to_string(), "127.0.0.3");

  EXPECT_EQ(dialText(ioc, "[::1]:" + v6port, from).error,
            "dial tcp [::1]:" + v6port + ": no suitable address found");
  net::rst unbound = dialText(ioc, "[::1]:" + v6port, std::nullopt);
  EXPECT_TRUE(unbound.tcn) << unbound.error;

  EXPECT_EQ(dialText(ioc, "127.0.0.1:99999", from).error, "address 127.0.0.1:99999: invalid port");
  EXPECT_EQ(dialText(ioc, "127.0.0.1", from).error, "address 127.0.0.1: missing port in address");
}

// Addresses the filter refuses are never dialled; the result names the first of them when nothing else
// was tried, and is an ordinary failure when something was.
TEST(DialHostPort, RefusedAddressesAreNeverDialled) {
  asio::io_context ioc{1};
  tcp::acceptor listener(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  listener.non_blocking(true);
  const std::string port = std::to_string(listener.local_endpoint().port());
  const auto refuseLoopback = [](const asio::ip::address& a) { return !a.is_loopback(); };
  const auto from = asio::ip::make_address_v4("127.0.0.3");

  struct Case {
    std::string address;
    std::optional<asio::ip::address_v4> source;
    std::string refused;  // empty: not refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, from, "127.0.0.1:" + port, "dial tcp 127.0.0.1:" + port + ": destination not allowed"},
      {"127.0.0.1:" + port, std::nullopt, "127.0.0.1:" + port,
       "dial tcp 127.0.0.1:" + port + ": destination not allowed"},
      // judged before its family, which a bound dial would skip anyway
      {"[::1]:" + port, from, "[::1]:" + port, "dial tcp [::1]:" + port + ": destination not allowed"},
      {"127.0.0.1:99999", from, "", "address 127.0.0.1:99999: invalid port"},
  };
  for (const auto& c : cases) {
    net::rst r = dialText(ioc, c.address, c.source, refuseLoopback);
    EXPECT_FALSE(r.tcn) << c.address;
    EXPECT_EQ(r.error, c.error) << c.address;
    EXPECT_EQ(r.refused ? net::endpointText(*r.refused) : std::string(), c.refused) << c.address;
  }
  boost::system::error_code ec;
  tcp::socket stray(ioc);
  listener.accept(stray, ec);
  EXPECT_EQ(ec, asio::error::would_block) << "a refused address was dialled";

  // Allowed, the same dial connects.
  net::rst allowed = dialText(ioc, "127.0.0.1:" + port, from, [](const asio::ip::address&) { return true; });
  EXPECT_TRUE(allowed.tcn) << allowed.error;
  EXPECT_FALSE(allowed.refused);
}

}  // namespace
