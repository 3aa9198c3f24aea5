// The CONNECT relay in-process, over loopback: per-direction pacing and exact teardown of the counts.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <random>
#include <thread>

#include "account/usermanager.hpp"
#include "limiter/ratelimiter.hpp"
#include "limiter/registry.hpp"
#include "runtime/stats.hpp"
#include "socks5/conn_manager.hpp"
#include "socks5/dial.hpp"
#include "socks5/proxy.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A node-side accepted connection handed to tcpProxy, and the test's client end of it.
struct Fixture {
  asio::io_context ioc{1};
  tcp::acceptor front{ioc, {asio::ip::make_address("127.0.0.1"), 0}};
  tcp::acceptor target{ioc, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ioc);
  std::thread runner;

  Fixture() {
    runner = std::thread([this] { ioc.run(); });
  }
  // A relay frees itself when its connections end. The test has closed its ends by now, so the relays
  // finish and the io_context runs out of work; stopping it earlier would drop live relays unfreed.
  ~Fixture() {
    guard.reset();
    runner.join();
  }

  // Opens a relay for user; returns the client socket once the success reply has arrived.
  tcp::socket openRelay(const std::string& user) {
    tcp::socket client(ioc);
    client.connect(front.local_endpoint());
    tcp::socket accepted = front.accept();
    asio::co_spawn(ioc, [user, port = target.local_endpoint().port(), s = std::move(accepted)]() mutable
                   -> asio::awaitable<void> {
      socks5::proxy p(std::move(s));
      co_await socks5::tcpProxy(p, "127.0.0.1", port, user);
    }, asio::detached);
    std::array<std::uint8_t, 10> reply{};
    asio::read(client, asio::buffer(reply));
    EXPECT_EQ(reply[1], 0x00);
    return client;
  }
};

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(TcpRelay, AnAccountWithOnlyAnUploadLimiterIsPacedOnlyUpwards) {
  Fixture f;
  account::accounts().set("halfpaced", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  limiter::limiters().store("halfpaced-up", limiter::NewRateLimiter(2000, 1));  // 2000 bytes/s up

  tcp::socket client = f.openRelay("halfpaced");
  tcp::socket far = f.target.accept();

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> down(4 << 20, 7);
  std::thread sender([&] { asio::write(far, asio::buffer(down)); });
  std::vector<std::uint8_t> got(down.size());
  asio::read(client, asio::buffer(got));
  const auto downTook = std::chrono::steady_clock::now() - start;
  sender.join();

  std::vector<std::uint8_t> up(3000, 9);
  asio::write(client, asio::buffer(up));
  std::vector<std::uint8_t> arrived(up.size());
  const auto upStart = std::chrono::steady_clock::now();
  asio::read(far, asio::buffer(arrived));
  const auto upTook = std::chrono::steady_clock::now() - upStart;

  EXPECT_EQ(got, down);
  EXPECT_EQ(arrived, up);
  // 4 MiB would take half an hour at the upload rate: downloads are not paced at all.
  EXPECT_LT(downTook, 20s);
  // 3000 bytes at 2000 bytes/s from a nearly drained bucket cannot arrive in under a second.
  EXPECT_GE(upTook, 1s);
}

TEST(TcpRelay, EveryCountIsUndoneOnceAfterRandomTeardown) {
  Fixture f;
  account::accounts().set("churn", account::userInfo{"pw", "127.0.0.1", 1000, 0, INT64_MAX, 1, 1});
  // Registries are process-wide: relays left by earlier tests on their own io_contexts stay in them.
  const auto connBefore = runtime::stats().connCount.load();
  const auto registeredBefore = socks5::connections().size();

  std::vector<tcp::socket> clients, targets;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(f.openRelay("churn"));
    targets.push_back(f.target.accept());
  }
  ASSERT_TRUE(eventually([&] { return runtime::stats().connCount.load() == connBefore + 200; }, 5s));
  EXPECT_EQ(account::accounts().get("churn")->currOnline, 200);
  EXPECT_EQ(socks5::connections().size(), registeredBefore + 200);

  std::mt19937 rng(12345);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    boost::system::error_code ignored;
    switch (rng() % 4) {
      case 0: targets[i].close(ignored); break;
      case 1: clients[i].close(ignored); break;
      case 2: clients[i].shutdown(tcp::socket::shutdown_send, ignored); break;
      default:
        clients[i].set_option(asio::socket_base::linger(true, 0), ignored);
        clients[i].close(ignored);
    }
  }
  EXPECT_TRUE(eventually([&] { return runtime::stats().connCount.load() == connBefore; }, 10s));
  EXPECT_TRUE(eventually([&] { return account::accounts().get("churn")->currOnline == 0; }, 5s));
  EXPECT_EQ(socks5::connections().size(), registeredBefore);
}

TEST(TcpRelay, CuttingAnAccountClosesOnlyItsRelays) {
  Fixture f;
  account::accounts().set("cut", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  account::accounts().set("kept", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  const auto registeredBefore = socks5::connections().size();
  tcp::socket a = f.openRelay("cut");
  tcp::socket b = f.openRelay("cut");
  tcp::socket c = f.openRelay("kept");
  ASSERT_TRUE(eventually([&] { return socks5::connections().size() == registeredBefore + 3; }, 5s));

  EXPECT_EQ(socks5::connections().closeUser("cut"), 2u);
  for (tcp::socket* s : {&a, &b}) {
    std::array<char, 1> byte{};
    boost::system::error_code ec;
    s->read_some(asio::buffer(byte), ec);
    EXPECT_TRUE(ec) << "relay of the cut account still open";
  }
  EXPECT_TRUE(eventually([&] { return socks5::connections().size() == registeredBefore + 1; }, 5s));
  EXPECT_EQ(account::accounts().get("kept")->currOnline, 1);
}

}  // namespace

namespace {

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

  std::optional<socks5::rst> result;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(ioc, socks5::TcpDial(asio::ip::make_address("127.0.0.1"), full.local_endpoint(), 300ms),
                 [&](std::exception_ptr, socks5::rst r) {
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
  std::vector<socks5::rst> results;
  for (const auto& ep : {closedPort, open.local_endpoint()})
    asio::co_spawn(ioc, socks5::TcpDial(asio::ip::make_address("127.0.0.2"), ep, 5s),
                   [&](std::exception_ptr, socks5::rst r) { results.push_back(std::move(r)); });
  ioc.run_for(3s);
  ASSERT_EQ(results.size(), 2u);
  const auto& refused = results[0].tcn ? results[1] : results[0];
  const auto& made = results[0].tcn ? results[0] : results[1];
  EXPECT_NE(refused.error.find("connection refused"), std::string::npos) << refused.error;
  ASSERT_TRUE(made.tcn);
  EXPECT_EQ(made.tcn->local_endpoint().address().to_string(), "127.0.0.2");
}

}  // namespace
