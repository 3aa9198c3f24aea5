// The handshake messages judged on the bytes of one read.
#include <gtest/gtest.h>

#include <vector>

#include "socks5/messages.hpp"

namespace {

using socks5::RequestOutcome;
using Bytes = std::vector<std::uint8_t>;

// The table pins a verdict for each greeting, short ones included. Offering method 0 alone is
// turned down, as is version 4, while {5, 2, 0, 1} passes although its 2 is the method count and
// not a listed method.
TEST(Messages, MethodSelection) {
  const std::vector<std::pair<Bytes, bool>> cases = {
      {{5, 2, 0, 1}, true}, {{5, 0, 9}, true}, {{5, 1, 2}, true}, {{5, 3, 0, 1, 2}, true},
      {{5, 1, 0}, false},   {{5, 1}, false},   {{4, 1, 2}, false}, {{5}, false},
  };
  for (const auto& [msg, ok] : cases) {
    const auto v = socks5::isMethodsOk(msg);
    EXPECT_EQ(v.ok, ok) << int(msg.size());
    // The reply names version 5 even for the greeting that came with version 4; 0xFF is SOCKS5's
    // "no acceptable method".
    EXPECT_EQ(v.reply[0], 5);
    EXPECT_EQ(v.reply[1], ok ? 0x02 : 0xFF);
  }
}

TEST(Messages, SubNegotiation) {
  auto c = socks5::parseAuth(Bytes{1, 3, 'b', 'o', 'b', 2, 'p', 'w', 'x', 'y'});
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(c.user, "bob");
  EXPECT_EQ(c.password, "pw");  // bytes behind the password are ignored

  // Zero lengths still make a complete message, and an unexpected version is handed back to the
  // caller instead of failing the parse.
  c = socks5::parseAuth(Bytes{7, 0, 0});
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(c.version, 7);
  EXPECT_EQ(c.user, "");
  EXPECT_EQ(c.password, "");

  // The cuts fall after the version, inside the name, before the password length, and inside a
  // password that declares 3 bytes but has 1.
  for (const Bytes& cut : {Bytes{1}, Bytes{1, 3, 'b', 'o'}, Bytes{1, 3, 'b', 'o', 'b'}, Bytes{1, 1, 'a', 3, 'p'}})
    EXPECT_FALSE(socks5::parseAuth(cut).complete) << cut.size();
  EXPECT_EQ(socks5::authReply(5, true), (std::array<std::uint8_t, 2>{5, 0}));
  EXPECT_EQ(socks5::authReply(1, false), (std::array<std::uint8_t, 2>{1, 0xFF}));
}

TEST(Messages, Request) {
  struct Case {
    Bytes msg;
    RequestOutcome outcome;
    std::uint8_t rep;
    std::string host;
    std::uint16_t port;
  };
  // Ports are big-endian: 1, 187 is 1 * 256 + 187 = 443. A bad version, command or address type is
  // refused as soon as its byte is there, so {4} is refused while {5} is cut short. An empty name
  // needs both port bytes to count as nullHost, and its port is then reported as 0, not 80.
  const std::vector<Case> cases = {
      {{5, 1, 0, 1, 192, 0, 2, 10, 1, 187}, RequestOutcome::connect, 0, "192.0.2.10", 443},
      {{5, 3, 9, 1, 0, 0, 0, 0, 0, 0, 0xAA}, RequestOutcome::udpAssociate, 0, "0.0.0.0", 0},
      {{5, 1, 0, 3, 3, 'a', '%', 'b', 0, 80}, RequestOutcome::connect, 0, "a%b", 80},
      {{5, 1, 0, 3, 0, 0, 80}, RequestOutcome::nullHost, 0, "", 0},
      {{5, 2, 0, 1, 1, 2, 3, 4, 0, 80}, RequestOutcome::refuse, 0x07, "", 0},
      {{5, 1, 0, 4}, RequestOutcome::refuse, 0x08, "", 0},
      {{4}, RequestOutcome::refuse, 0x01, "", 0},
      {{5}, RequestOutcome::cutShort, 0, "", 0},
      {{5, 1, 0}, RequestOutcome::cutShort, 0, "", 0},
      {{5, 1, 0, 1, 1, 2, 3, 4, 0}, RequestOutcome::cutShort, 0, "", 0},
      {{5, 1, 0, 3}, RequestOutcome::cutShort, 0, "", 0},
      {{5, 1, 0, 3, 0, 0}, RequestOutcome::cutShort, 0, "", 0},
      {{5, 1, 0, 3, 2, 'a', 'b', 0}, RequestOutcome::cutShort, 0, "", 0},
  };
  for (const auto& c : cases) {
    const auto v = socks5::parseRequest(c.msg);
    EXPECT_EQ(v.outcome, c.outcome) << c.msg.size();
    if (c.outcome == RequestOutcome::refuse) {
      EXPECT_EQ(socks5::reply(v.rep), (socks5::Reply{5, c.rep, 0, 1, 0, 0, 0, 0, 0, 0}));
    }
    // Compared for every outcome, so a refused or cut message must leave the host empty and the
    // port 0.
    EXPECT_EQ(v.host, c.host);
    EXPECT_EQ(v.port, c.port);
  }
}

// Every reply is whole: clients read ten bytes whatever the code.
TEST(Messages, RepliesCarryTheEmptyBoundAddress) {
  using socks5::Rep;
  const std::vector<std::pair<Rep, std::uint8_t>> codes = {
      {Rep::succeeded, 0x00},          {Rep::generalFailure, 0x01},      {Rep::notAllowed, 0x02},
      {Rep::networkUnreachable, 0x03}, {Rep::commandNotSupported, 0x07}, {Rep::addressTypeNotSupported, 0x08},
  };
  for (const auto& [rep, code] : codes)
    EXPECT_EQ(socks5::reply(rep), (socks5::Reply{5, code, 0, 1, 0, 0, 0, 0, 0, 0})) << int(code);
}

}  // namespace
