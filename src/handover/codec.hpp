#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "account/usermanager.hpp"

// The messages between a node and the successor it hands over to, one per datagram of a local
// sequenced-packet socket. The peer is a process of the same program, but each message is still read
// within fixed bounds: it never allocates more than one message's size.
namespace handover {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::size_t kMaxSocketsPerMessage = 250;  // a message carries at most 253 descriptors
constexpr std::size_t kMaxAccountsPerMessage = 24;

// Listening sockets, named by their local address, in the order of the descriptors riding along.
struct Listeners {
  std::vector<std::string> addresses;
};
// Entries of the account cache, with their live counts.
struct Accounts {
  std::vector<std::pair<std::string, account::userInfo>> entries;
};
// A live count changed in the predecessor (or in one before it).
struct OnlineDelta {
  std::string user;
  std::int64_t delta = 0;
};
enum class Signal : std::uint8_t {
  stateSent = 1,  // predecessor: all sockets and the cache have been sent
  serving = 2,    // successor: every listener is up, the predecessor may stop accepting
  succeeded = 3,  // successor: it has itself handed over (a generation more is draining)
};

using Message = std::variant<Listeners, Accounts, OnlineDelta, Signal>;

// The encoded message; empty when it would exceed the bounds (callers batch below them).
std::string encode(const Message& message);
// The message, or nullopt for anything malformed: unknown kind, a field past its bound or past the end,
// bytes left over.
std::optional<Message> decode(std::string_view bytes);

}  // namespace handover
