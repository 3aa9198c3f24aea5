/*
 * Round-trips each kind of handover message at and below its bounds, then pushes past them from
 * both directions. Encoding answers an empty string for a message over a bound, and decoding
 * refuses bytes that are cut short, run on or claim too much. Counts are bounded by the handover
 * constants, while the text bounds are written out here: 255 bytes for a name and 1024 for a
 * password still pass, one byte more does not.
 */
#include "handover/codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using handover::Accounts;
using handover::decode;
using handover::encode;
using handover::Listeners;
using handover::Message;
using handover::OnlineDelta;
using handover::Signal;

// Only the password and the live count vary. The fixed numbers differ from one another, so a codec
// that swapped two of them would fail sameMessage.
account::userInfo info(std::string password, std::int64_t live) {
  return {std::move(password), "10.0.0.1", 5, live, 1'900'000'000, 102400, -1};
}

// Comparing the index first means b holds the same alternative as a, so the std::get calls on b
// cannot throw.
bool sameMessage(const Message& a, const Message& b) {
  if (a.index() != b.index()) return false;
  if (auto* l = std::get_if<Listeners>(&a)) return l->addresses == std::get<Listeners>(b).addresses;
  if (auto* d = std::get_if<OnlineDelta>(&a))
    return d->user == std::get<OnlineDelta>(b).user && d->delta == std::get<OnlineDelta>(b).delta;
  if (auto* s = std::get_if<Signal>(&a)) return *s == std::get<Signal>(b);
  // Accounts is the one kind left here. Another alternative added to Message without its own
  // branch above would make this std::get throw std::bad_variant_access.
  const auto &x = std::get<Accounts>(a).entries, &y = std::get<Accounts>(b).entries;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto &p = x[i].second, &q = y[i].second;
    if (x[i].first != y[i].first || p.password != q.password || p.nodeip != q.nodeip || p.maxOnline != q.maxOnline ||
        p.currOnline != q.currOnline || p.expire != q.expire || p.upLimit != q.upLimit || p.downLimit != q.downLimit)
      return false;
  }
  return true;
}

TEST(HandoverCodec, EveryMessageComesBackAsItWent) {
  Listeners many;
  for (int port = 20001; port < 20001 + int(handover::kMaxSocketsPerMessage); ++port)
    many.addresses.push_back("0.0.0.0:" + std::to_string(port));
  Accounts full;
  // Fills every entry to the longest name and password allowed, the largest case for the
  // kMaxMessage check below. Live counts start at -3, so negative numbers make the trip too.
  for (std::size_t i = 0; i < handover::kMaxAccountsPerMessage; ++i)
    full.entries.emplace_back(std::string(255, char('a' + i)), info(std::string(1024, 'p'), std::int64_t(i) - 3));
  const Message cases[] = {
      Listeners{{"[::]:81", "127.0.0.1:10249"}},
      many,
      Listeners{},
      full,
      Accounts{{{"alice", info("", 0)}}},
      OnlineDelta{"alice", -1},
      OnlineDelta{"", std::numeric_limits<std::int64_t>::min()},
      Signal::stateSent,
      Signal::serving,
      Signal::succeeded,
  };
  for (const Message& m : cases) {
    const std::string bytes = encode(m);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), handover::kMaxMessage);
    const auto back = decode(bytes);
    ASSERT_TRUE(back) << "kind " << m.index();
    EXPECT_TRUE(sameMessage(m, *back)) << "kind " << m.index();
  }
}

TEST(HandoverCodec, MessagesPastTheirBoundsAreNotEncoded) {
  Listeners tooMany;
  // Each case here breaks one bound by exactly one and keeps the rest small, so an empty result
  // can only come from that bound.
  tooMany.addresses.assign(handover::kMaxSocketsPerMessage + 1, "0.0.0.0:1");
  Accounts tooManyAccounts;
  tooManyAccounts.entries.assign(handover::kMaxAccountsPerMessage + 1, {"u", info("p", 0)});
  const Message cases[] = {
      tooMany,
      tooManyAccounts,
      Listeners{{std::string(256, 'x')}},
      Accounts{{{"u", info(std::string(1025, 'p'), 0)}}},
      OnlineDelta{std::string(256, 'u'), 1},
  };
  for (const Message& m : cases) EXPECT_EQ(encode(m), "") << "kind " << m.index();
}

// Every way a peer's bytes can be wrong is refused whole: cut anywhere, longer than sent, or saying
// more than the bounds allow.
TEST(HandoverCodec, HostileBytesAreRefused) {
  const std::string good[] = {
      encode(Listeners{{"0.0.0.0:20001", "0.0.0.0:20002"}}),
      encode(Accounts{{{"alice", info("secret", 2)}, {"bob", info("pw", 0)}}}),
      encode(OnlineDelta{"alice", 1}),
      encode(Signal::serving),
  };
  for (const std::string& bytes : good) {
    // Cuts run from the empty string to one byte short of the whole.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(decode(bytes.substr(0, cut))) << bytes.size() << " cut at " << cut;
    EXPECT_FALSE(decode(bytes + '\0'));
  }
  // The explicit lengths keep the zero bytes, where a plain literal would stop at the first. In
  // the sixth case the length bytes 01 00 read as 256, and in the seventh ff ff claims 65535 bytes
  // with one present.
  const std::string hostile[] = {
      std::string("X"),                                             // unknown kind
      std::string("S\x00", 2),                                      // unknown signal
      std::string("S\x04", 2),                                      // unknown signal
      std::string("L\xfb", 2),                                      // 251 sockets, past the bound
      std::string("A\x19", 2),                                      // 25 accounts, past the bound
      std::string("D\x01\x00", 3) + std::string(256, 'u') + std::string(8, '\0'),  // a name of 256
      std::string("L\x01\xff\xff", 4) + "x",                        // a length far past the end
      std::string(handover::kMaxMessage + 1, 'S'),                  // larger than any message
  };
  for (const std::string& bytes : hostile) EXPECT_FALSE(decode(bytes)) << bytes.substr(0, 8);
}

}  // namespace
