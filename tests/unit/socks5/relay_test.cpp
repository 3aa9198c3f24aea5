// The CONNECT relay in-process, over loopback: per-direction pacing, half-close, exact teardown of the
// counts, and relays that end while they wait for tokens or for a target that reads nothing.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <filesystem>
#include <latch>
#include <random>
#include <sys/resource.h>
#include <thread>

#include "account/usermanager.hpp"
#include "limiter/ratelimiter.hpp"
#include "limiter/registry.hpp"
#include "relay/conn_manager.hpp"
#include "runtime/stats.hpp"
#include "socks5/proxy.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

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
  // A relay frees itself when its connections end, so the io_context must run until they have: stopping
  // it earlier drops live relays unfreed. The test has closed its own ends by now; closing the listeners
  // resets the connections it never accepted. A relay still live after that is stuck, and is left to
  // show as a leak rather than hang the test.
  ~Fixture() {
    front.close();
    target.close();
    guard.reset();
    for (int i = 0; i < 500 && !ioc.stopped(); ++i) std::this_thread::sleep_for(10ms);
    ioc.stop();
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

// A peer that reads until the other side has finished, then closes.
void finishAndClose(tcp::socket& s) {
  if (!s.is_open()) return;
  const timeval limit{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::array<char, 4096> sink;
  boost::system::error_code ec;
  while (!ec) s.read_some(asio::buffer(sink), ec);
  s.close(ec);
}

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
  const auto registeredBefore = relay::connections().size();

  std::vector<tcp::socket> clients, targets;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(f.openRelay("churn"));
    targets.push_back(f.target.accept());
  }
  ASSERT_TRUE(eventually([&] { return runtime::stats().connCount.load() == connBefore + 200; }, 5s));
  EXPECT_EQ(account::accounts().get("churn")->currOnline, 200);
  EXPECT_EQ(relay::connections().size(), registeredBefore + 200);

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
  // A relay half-closes, so it lives on until its other peer has finished too, as real peers do.
  for (auto* side : {&targets, &clients})
    for (tcp::socket& s : *side) finishAndClose(s);
  EXPECT_TRUE(eventually([&] { return runtime::stats().connCount.load() == connBefore; }, 10s));
  EXPECT_TRUE(eventually([&] { return account::accounts().get("churn")->currOnline == 0; }, 5s));
  EXPECT_EQ(relay::connections().size(), registeredBefore);
}

TEST(TcpRelay, CuttingAnAccountClosesOnlyItsRelays) {
  Fixture f;
  account::accounts().set("cut", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  account::accounts().set("kept", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  const auto registeredBefore = relay::connections().size();
  tcp::socket a = f.openRelay("cut");
  tcp::socket b = f.openRelay("cut");
  tcp::socket c = f.openRelay("kept");
  ASSERT_TRUE(eventually([&] { return relay::connections().size() == registeredBefore + 3; }, 5s));

  EXPECT_EQ(relay::connections().closeUser("cut"), 2u);
  for (tcp::socket* s : {&a, &b}) {
    std::array<char, 1> byte{};
    boost::system::error_code ec;
    s->read_some(asio::buffer(byte), ec);
    EXPECT_TRUE(ec) << "relay of the cut account still open";
  }
  EXPECT_TRUE(eventually([&] { return relay::connections().size() == registeredBefore + 1; }, 5s));
  EXPECT_EQ(account::accounts().get("kept")->currOnline, 1);
}

// A client that shuts down its sending side after its request still gets the whole answer.
TEST(TcpRelay, AHalfClosedClientStillReadsTheAnswer) {
  Fixture f;
  account::accounts().set("half", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  tcp::socket client = f.openRelay("half");
  tcp::socket far = f.target.accept();

  asio::write(client, asio::buffer(std::string("request")));
  client.shutdown(tcp::socket::shutdown_send);
  std::string request;
  boost::system::error_code ec;
  asio::read(far, asio::dynamic_buffer(request), ec);
  EXPECT_EQ(ec, asio::error::eof);  // the node passed the end of the request on
  EXPECT_EQ(request, "request");

  const std::string answer(1 << 20, 'a');
  asio::write(far, asio::buffer(answer));
  far.close();
  std::string got;
  asio::read(client, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(got.size(), answer.size());
  EXPECT_TRUE(eventually([&] { return account::accounts().get("half")->currOnline == 0; }, 5s));
}

// A target that speaks first (a banner) does so during the wait before the success reply: those bytes are
// already waiting when the relay starts, and no later byte comes to announce them.
TEST(TcpRelay, BytesTheTargetSentBeforeTheRelayStartedReachTheClient) {
  Fixture f;
  account::accounts().set("banner", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 100000, 100000});
  const std::string banner = "220 ready\r\n";
  tcp::socket far(f.ioc);
  std::thread speaker([&] {
    far = f.target.accept();
    asio::write(far, asio::buffer(banner));
  });
  tcp::socket client = f.openRelay("banner");
  speaker.join();
  std::string got(banner.size(), '\0');
  const timeval limit{5, 0};
  ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  boost::system::error_code ec;
  asio::read(client, asio::buffer(got), ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(got, banner);
  far.close();
  finishAndClose(client);
}

// At 1 KB/s a 32 KiB read waits about 16 s for its tokens; a relay ended meanwhile must not wait it out.
TEST(TcpRelay, ARelayEndedWhileItWaitsForTokensIsUncountedAtOnce) {
  for (const bool cutByConsole : {false, true}) {
    SCOPED_TRACE(cutByConsole ? "cut from the console" : "client reset");
    Fixture f;
    const std::string user = cutByConsole ? "slowcut" : "slowreset";
    account::accounts().set(user, account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
    limiter::limiters().store(user + "-down", limiter::NewRateLimiter(2000, 1));
    const auto registeredBefore = relay::connections().size();
    tcp::socket client = f.openRelay(user);
    tcp::socket far = f.target.accept();
    asio::write(far, asio::buffer(std::string(32768, 'x')));  // the download direction now waits for tokens
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(account::accounts().get(user)->currOnline, 1);

    const auto start = std::chrono::steady_clock::now();
    if (cutByConsole) {
      relay::connections().closeUser(user);
    } else {
      client.set_option(asio::socket_base::linger(true, 0));
      client.close();
    }
    EXPECT_TRUE(eventually([&] { return account::accounts().get(user)->currOnline == 0; }, 5s));
    EXPECT_EQ(relay::connections().size(), registeredBefore);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

// A target that never reads: the upload fills every buffer on the way and waits for room, the download
// waits for the target, and nothing reads the client. A client that resets must still end the relay.
TEST(TcpRelay, AClientThatResetsWhileItsTargetReadsNothingIsUncountedAtOnce) {
  Fixture f;
  account::accounts().set("deaf", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  const auto registeredBefore = relay::connections().size();
  tcp::socket client = f.openRelay("deaf");
  tcp::socket far = f.target.accept();

  client.non_blocking(true);
  const std::string chunk(65536, 'u');
  for (int idle = 0; idle < 6;) {  // until the way has taken nothing for 300 ms
    boost::system::error_code ec;
    client.write_some(asio::buffer(chunk), ec);
    if (ec == asio::error::would_block) {
      ++idle;
      std::this_thread::sleep_for(50ms);
    } else {
      ASSERT_FALSE(ec) << ec.message();
      idle = 0;
    }
  }
  ASSERT_EQ(account::accounts().get("deaf")->currOnline, 1);

  client.set_option(asio::socket_base::linger(true, 0));
  client.close();
  EXPECT_TRUE(eventually([&] { return account::accounts().get("deaf")->currOnline == 0; }, 5s));
  EXPECT_EQ(relay::connections().size(), registeredBefore);
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

// With no descriptor left for a pipe, the relay copies through a buffer instead of dying.
TEST(TcpRelay, NoPipeToBeHadFallsBackToABufferCopy) {
  Fixture f;  // a fresh worker thread: no pooled pipes to fall back on
  account::accounts().set("nopipe", account::userInfo{"pw", "127.0.0.1", 10, 0, INT64_MAX, 1, 1});
  tcp::socket client = f.openRelay("nopipe");
  tcp::socket far = f.target.accept();

  std::string up(3 << 20, 0), down(3 << 20, 0);
  std::mt19937 rng(7);
  for (auto* s : {&up, &down})
    for (auto& c : *s) c = static_cast<char>(rng());
  std::string gotUp(up.size(), 0), gotDown(down.size(), 0);
  // The writer starts before the limit and ends after it: UBSan's checks in std::thread's start and end
  // open a pipe of their own, which the limit would refuse.
  std::latch limited(1), restored(1);
  std::thread writer([&] {
    limited.wait();
    asio::write(client, asio::buffer(up));
    asio::write(far, asio::buffer(down));
    restored.wait();
  });

  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = openDescriptors() + 1;  // the count includes the directory iterator's own
  setrlimit(RLIMIT_NOFILE, &tight);
  limited.count_down();
  asio::read(far, asio::buffer(gotUp));
  asio::read(client, asio::buffer(gotDown));
  setrlimit(RLIMIT_NOFILE, &saved);
  restored.count_down();
  writer.join();

  EXPECT_TRUE(gotUp == up);
  EXPECT_TRUE(gotDown == down);
}

}  // namespace
