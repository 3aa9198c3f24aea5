#include "socks5/destination_headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using socks5::DestinationHeaders;
using Header = std::vector<std::uint8_t>;

std::string destination(int i) { return "192.0.2.1:" + std::to_string(1000 + i); }

TEST(DestinationHeaders, TheFirstHeaderSentToADestinationWins) {
  DestinationHeaders map;
  map.sentTo("192.0.2.10:53", Header{0, 0, 0, 1});
  map.sentTo("192.0.2.10:53", Header{0, 0, 0, 3, 7});
  ASSERT_NE(map.find("192.0.2.10:53"), nullptr);
  EXPECT_EQ(*map.find("192.0.2.10:53"), (Header{0, 0, 0, 1}));
  EXPECT_EQ(map.find("192.0.2.11:53"), nullptr);
}

TEST(DestinationHeaders, HoldsAtMostItsLimitForgettingTheLeastRecentlySentTo) {
  DestinationHeaders map(3);
  for (int i = 0; i < 3; ++i) map.sentTo(destination(i), Header{std::uint8_t(i)});
  map.sentTo(destination(0), Header{9});  // sent to again: now the most recent, header kept
  map.sentTo(destination(3), Header{3});  // one too many: destination 1 goes
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.find(destination(1)), nullptr);
  ASSERT_NE(map.find(destination(0)), nullptr);
  EXPECT_EQ(*map.find(destination(0)), Header{0});
  EXPECT_NE(map.find(destination(2)), nullptr);
  EXPECT_NE(map.find(destination(3)), nullptr);

  // A client cycling through many destinations never grows it past the limit.
  for (int i = 4; i < 10000; ++i) map.sentTo(destination(i), Header{1});
  EXPECT_EQ(map.size(), 3u);
  EXPECT_NE(map.find(destination(9999)), nullptr);
}

}  // namespace
