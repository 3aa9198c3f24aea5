#include "net/listen.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

int option(tcp::socket& s, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  ::getsockopt(s.native_handle(), level, name, &value, &len);
  return value;
}

// The options are set once on the listening socket; what counts is that every accepted client has them,
// the first one too.
TEST(AcceptLoop, AcceptedClientsHaveNoDelayAndKeepAliveProbesEvery15s) {
  asio::io_context ioc{1};
  net::Listening listening = net::listenTcp(ioc.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(listening.acceptor) << listening.error;
  const auto at = listening.acceptor->local_endpoint();
  std::optional<tcp::socket> accepted;
  asio::co_spawn(ioc, net::acceptLoop(*listening.acceptor, [&] { return ioc.get_executor(); },
                                      [&](tcp::socket s) { accepted.emplace(std::move(s)); }),
                 asio::detached);
  tcp::socket client(ioc);
  client.async_connect(at, [](const boost::system::error_code&) {});
  for (int i = 0; i < 100 && !accepted; ++i) ioc.run_for(20ms);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(option(*accepted, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(*accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(*accepted, IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(*accepted, IPPROTO_TCP, TCP_KEEPINTVL), 15);
}

}  // namespace
