// Address blocks in CIDR form, as NO_PROXY and the destination policy read them.
#include "net/network.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using boost::asio::ip::make_address;

TEST(Network, ContainsExactlyTheAddressesUnderItsPrefix) {
  struct Case {
    std::string network, address;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"172.16.0.0/12", "172.16.0.0", true},      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},     {"172.16.0.0/12", "172.15.255.255", false},
      {"100.64.0.0/10", "100.127.0.1", true},     {"100.64.0.0/10", "100.128.0.1", false},
      {"10.0.0.0/8", "10.200.0.1", true},         {"10.0.0.0/8", "11.0.0.0", false},
      {"192.0.2.7/32", "192.0.2.7", true},        {"192.0.2.7/32", "192.0.2.6", false},
      {"0.0.0.0/0", "255.255.255.255", true},     {"0.0.0.0/0", "::", false},  // families never mix
      {"::/0", "2001:db8::1", true},              {"::/0", "127.0.0.1", false},
      {"fc00::/7", "fdff:ffff::1", true},         {"fc00::/7", "fe00::", false},
      {"fe80::/10", "febf::1", true},             {"fe80::/10", "fec0::", false},
      {"2001:db8::/33", "2001:db8:7fff::", true}, {"2001:db8::/33", "2001:db8:8000::", false},
      {"::1/128", "::1", true},                   {"::1/128", "::", false},
      {"::ffff:0:0/96", "::ffff:10.0.0.1", true}, {"::ffff:0:0/96", "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    const auto n = net::parseNetwork(c.network);
    ASSERT_TRUE(n) << c.network;
    EXPECT_EQ(n->contains(make_address(c.address)), c.inside) << c.network << " " << c.address;
  }
}

TEST(Network, TextThatIsNotABlock) {
  for (const char* text : {"10.0.0.0", "10.0.0.0/", "/8", "10.0.0.0/33", "::/129", "10.0.0.0/8/8", "10.0.0.0/+8",
                           "10.0.0.0/-8", "10.0.0.0/ 8", "10.0.0.0/8 ", "10.0.0/8", "example.com/8", "[::1]/128"})
    EXPECT_FALSE(net::parseNetwork(text)) << text;
}

TEST(Network, HostBitsPastThePrefix) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.0.0.0/8", false},  {"10.0.0.1/8", true},    {"10.128.0.0/9", false}, {"10.192.0.0/9", true},
      {"0.0.0.0/0", false},   {"1.0.0.0/0", true},     {"10.0.0.1/32", false},  {"::/0", false},
      {"::1/127", true},      {"::1/128", false},      {"fd00::/8", false},     {"fd00::1/8", true},
      {"2001:db8:8000::/33", false}, {"2001:db8:c000::/33", true},
  };
  for (const auto& [text, set] : cases) EXPECT_EQ(net::parseNetwork(text)->hasHostBits(), set) << text;
}

}  // namespace
