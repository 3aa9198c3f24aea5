#include "net/address.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "net/listen.hpp"

namespace {

TEST(Address, PortsOutsideOneTo65535AreRefused) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {{"1", 1},         {"65535", 65535},     {"80", 80},        {"0", std::nullopt},
                        {"65536", std::nullopt}, {"99999", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
                        {"8o", std::nullopt},    {" 80", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(net::parsePort(c.text), c.port) << c.text;
}

TEST(Address, HostAndPortSplitAtThePortsColon) {
  EXPECT_EQ(net::splitHostPort("[::1]:80")->host, "::1");
  EXPECT_EQ(net::splitHostPort("example.com:443")->port, "443");
  EXPECT_EQ(net::splitHostPort(":8888")->host, "");
  EXPECT_FALSE(net::splitHostPort("example.com"));
  EXPECT_FALSE(net::splitHostPort("::1:80"));  // IPv6 without brackets is ambiguous
}

net::Resolved resolve(const std::string& text) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, net::resolveTcp(text), boost::asio::use_future);
  io.run();
  return f.get();
}

// A listening address with a port out of range must not quietly listen somewhere else.
TEST(Address, ListeningAddressesCarryAValidPort) {
  EXPECT_EQ(resolve("127.0.0.1:99999").error, "address 127.0.0.1:99999: invalid port");
  EXPECT_EQ(resolve("127.0.0.1:0").error, "address 127.0.0.1:0: invalid port");
  EXPECT_EQ(resolve("127.0.0.1").error, "address 127.0.0.1: missing port in address");
  const auto any = resolve(":8888");
  ASSERT_TRUE(any.endpoint);
  EXPECT_TRUE(any.endpoint->address().is_unspecified());
  EXPECT_EQ(resolve("127.0.0.2:20001").endpoint->address().to_string(), "127.0.0.2");
}

}  // namespace
