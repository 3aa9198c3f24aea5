// The destination policy as the operator writes it, and the decision every dial asks of it.
#include "guard/destination_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using boost::asio::ip::make_address;
using guard::DestinationPolicy;
using guard::OwnAddresses;

// Covers the policy in two stages: its text is parsed into a deny side and an allow side, then a
// destination is judged against both sides and the node's own addresses. This helper joins the
// stages, since the decision tests write their policies as text and parse them here. A text that
// fails to parse is reported without stopping the test, and an empty policy stands in so that the
// remaining cases still run. Malformed texts go straight to the parser, because there the error is
// the expected result.
DestinationPolicy parsed(const std::string& text) {
  auto p = guard::parseDestinationPolicy(text);
  EXPECT_EQ(p.error, "") << text;
  EXPECT_TRUE(p.policy) << text;
  return p.policy.value_or(DestinationPolicy{});
}

TEST(DestinationPolicyText, WellFormedValues) {
  struct Case {
    std::string text;
    std::size_t denied, allowed;  // networks on each side
    bool denySelf, allowSelf;
  };
  // A group name expands into its networks, while self only sets a flag and adds none. So
  // loopback, link-local, private and self together give 2 + 2 + 6 = 10 networks, and private with
  // loopback gives 6 + 2 = 8.
  const std::vector<Case> cases = {
      {"deny loopback", 2, 0, false, false},
      {"deny link-local", 2, 0, false, false},
      {"deny private", 6, 0, false, false},
      {"deny self", 0, 0, true, false},
      {"deny loopback link-local private self", 10, 0, true, false},
      {"deny loopback,link-local, private\tself\n", 10, 0, true, false},
      {"  deny 10.0.0.0/8 allow 10.1.2.3 ", 1, 1, false, false},
      {"allow 10.1.2.3 deny 10.0.0.0/8", 1, 1, false, false},  // the order of the sides does not matter
      {"deny 0.0.0.0/0 ::/0 allow private", 2, 6, false, false},
      {"deny private deny loopback", 8, 0, false, false},  // a side named twice gathers both
      {"deny fd00::1 2001:db8::/32 ::ffff:10.0.0.0/104", 3, 0, false, false},
      {"deny 192.0.2.7/32 allow self", 1, 0, false, true},
  };
  for (const auto& c : cases) {
    const DestinationPolicy p = parsed(c.text);
    EXPECT_EQ(p.deny.networks.size(), c.denied) << c.text;
    EXPECT_EQ(p.allow.networks.size(), c.allowed) << c.text;
    EXPECT_EQ(p.deny.self, c.denySelf) << c.text;
    EXPECT_EQ(p.allow.self, c.allowSelf) << c.text;
  }
}

TEST(DestinationPolicyText, NothingButSeparatorsIsNoPolicy) {
  for (const std::string text : {"", " ", " ,\t\n, "}) {
    // No policy and no error together mean that nothing was configured. A caller has to look at
    // the error to tell this from a malformed text, which gives no policy either.
    const auto p = guard::parseDestinationPolicy(text);
    EXPECT_FALSE(p.policy) << '"' << text << '"';
    EXPECT_EQ(p.error, "") << '"' << text << '"';
  }
}

TEST(DestinationPolicyText, MalformedValuesSayWhatIsWrong) {
  const std::string notAnEntry = " is not an address, an address/prefix network or one of loopback, link-local, private, self";
  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"loopback", "\"loopback\" comes before \"deny\" or \"allow\""},
      {"10.0.0.0/8 deny self", "\"10.0.0.0/8\" comes before \"deny\" or \"allow\""},
      {"deny", "\"deny\" names no destination"},
      {"deny allow 10.0.0.1", "\"deny\" names no destination"},
      {"deny self allow", "\"allow\" names no destination"},
      {"allow 10.0.0.1", "\"allow\" makes exceptions to \"deny\", and nothing is denied"},
      {"deny Loopback", "\"Loopback\"" + notAnEntry},
      {"deny privat", "\"privat\"" + notAnEntry},
      {"deny 10.0.0.0/33", "\"10.0.0.0/33\"" + notAnEntry},
      {"deny ::/129", "\"::/129\"" + notAnEntry},
      {"deny 10.0.0.0/", "\"10.0.0.0/\"" + notAnEntry},
      {"deny 10.0.0.0/-1", "\"10.0.0.0/-1\"" + notAnEntry},
      {"deny 10.0.0.0/8x", "\"10.0.0.0/8x\"" + notAnEntry},
      {"deny 10.0.0.256", "\"10.0.0.256\"" + notAnEntry},
      {"deny 10.0.0", "\"10.0.0\"" + notAnEntry},
      {"deny [::1]", "\"[::1]\"" + notAnEntry},
      {"deny example.com", "\"example.com\"" + notAnEntry},
      {"deny 10.0.0.1/8", "\"10.0.0.1/8\" has bits set past its prefix length"},
      {"deny self allow 192.168.1.0/16", "\"192.168.1.0/16\" has bits set past its prefix length"},
      {"deny fd00::1/8", "\"fd00::1/8\" has bits set past its prefix length"},
  };
  for (const auto& c : cases) {
    const auto p = guard::parseDestinationPolicy(c.text);
    // One bad entry voids the whole text, so the good entries beside it are not applied on their
    // own.
    EXPECT_FALSE(p.policy) << c.text;
    EXPECT_EQ(p.error, c.error) << c.text;
  }
}

// A destination is refused only when a deny entry holds it and no allow entry does. One that no
// entry mentions is permitted.
TEST(DestinationPolicyDecision, DeniedUnlessAnAllowEntryHoldsIt) {
  // The own addresses are fixed here, so the results for self do not depend on the machine that
  // runs the test.
  const OwnAddresses own({make_address("203.0.113.5"), make_address("2001:db8::5"),
                          make_address("fe80::1%1")});
  struct Case {
    std::string policy, destination;
    bool permitted;
  };
  const std::vector<Case> cases = {
      // loopback
      {"deny loopback", "127.0.0.1", false},
      {"deny loopback", "127.255.255.254", false},
      {"deny loopback", "::1", false},
      {"deny loopback", "::ffff:127.0.0.1", false},  // judged as the IPv4 address it carries
      {"deny loopback", "128.0.0.1", true},
      {"deny loopback", "::2", true},
      // link-local, cloud metadata among it
      {"deny link-local", "169.254.169.254", false},
      {"deny link-local", "fe80::1", false},
      {"deny link-local", "febf::1", false},
      {"deny link-local", "fec0::1", true},
      {"deny link-local", "169.255.0.1", true},
      // private: the edges of every block
      {"deny private", "10.0.0.0", false},
      {"deny private", "10.255.255.255", false},
      {"deny private", "11.0.0.0", true},
      {"deny private", "172.15.255.255", true},
      {"deny private", "172.16.0.0", false},
      {"deny private", "172.31.255.255", false},
      {"deny private", "172.32.0.0", true},
      {"deny private", "192.168.1.1", false},
      {"deny private", "192.169.0.0", true},
      {"deny private", "100.64.0.1", false},
      {"deny private", "100.127.255.255", false},
      {"deny private", "100.128.0.0", true},
      {"deny private", "fd00::1", false},
      {"deny private", "fc00::1", false},
      {"deny private", "fe00::1", true},
      {"deny private", "fec0::1", false},
      {"deny private", "::ffff:192.168.0.1", false},
      {"deny private", "8.8.8.8", true},
      {"deny private", "2001:4860::8888", true},
      // the node's own addresses, and the unspecified ones that reach it too
      {"deny self", "203.0.113.5", false},
      {"deny self", "::ffff:203.0.113.5", false},
      {"deny self", "203.0.113.6", true},
      {"deny self", "2001:db8::5", false},
      {"deny self", "fe80::1", false},  // the scope id plays no part
      {"deny self", "fe80::1%7", false},
      {"deny self", "0.0.0.0", false},
      {"deny self", "::", false},
      {"deny self", "::ffff:0.0.0.0", false},
      {"deny self", "127.0.0.1", true},  // not an address of this test's host
      // blocks and single addresses as written
      {"deny 198.51.100.0/24", "198.51.100.200", false},
      {"deny 198.51.100.0/24", "198.51.101.0", true},
      {"deny 198.51.100.7", "198.51.100.7", false},
      {"deny 198.51.100.7", "198.51.100.8", true},
      {"deny 0.0.0.0/0", "::1", true},  // families never mix
      {"deny ::/0", "10.0.0.1", true},
      {"deny ::/0", "::ffff:10.0.0.1", true},
      {"deny ::ffff:10.0.0.0/104", "10.9.9.9", false},  // a mapped block is the IPv4 block it carries
      {"deny ::ffff:10.0.0.0/104", "11.0.0.1", true},
      {"deny 2001:db8::/33", "2001:db8:7fff::1", false},
      {"deny 2001:db8::/33", "2001:db8:8000::1", true},
      // allow entries make exceptions, whatever their order
      {"deny private allow 10.0.0.7", "10.0.0.7", true},
      {"deny private allow 10.0.0.7", "10.0.0.8", false},
      {"allow 10.0.0.0/24 deny private", "10.0.0.200", true},
      {"deny private allow 10.0.0.0/24", "192.168.0.1", false},
      {"deny private allow ::ffff:10.0.0.7", "10.0.0.7", true},
      {"deny 0.0.0.0/0 ::/0 allow private", "10.1.1.1", true},
      {"deny 0.0.0.0/0 ::/0 allow private", "1.1.1.1", false},
      {"deny private self allow self", "203.0.113.5", true},
      {"deny 203.0.113.0/24 allow self", "203.0.113.5", true},
      {"deny 203.0.113.0/24 allow self", "203.0.113.6", false},
      {"deny 10.0.0.0/8 allow 192.168.0.1", "192.168.0.1", true},  // an exception to nothing
  };
  // Each case parses its policy afresh, so no case can affect another.
  for (const auto& c : cases)
    EXPECT_EQ(guard::permits(parsed(c.policy), own, make_address(c.destination)), c.permitted)
        << c.policy << " / " << c.destination;
}

TEST(DestinationPolicyDecision, OwnAddressesCompareUnmappedAndWithoutScope) {
  // The list itself holds a mapped address and one with a scope id, so both the stored and the
  // asked address have to be brought to the same form before they are compared.
  const OwnAddresses own({make_address("::ffff:198.51.100.9"), make_address("fe80::9%3"), make_address("::1")});
  for (const char* a : {"198.51.100.9", "::ffff:198.51.100.9", "fe80::9", "fe80::9%1", "::1"})
    EXPECT_TRUE(own.contains(make_address(a))) << a;
  for (const char* a : {"198.51.100.8", "fe80::8", "127.0.0.1"}) EXPECT_FALSE(own.contains(make_address(a))) << a;
}

}  // namespace
