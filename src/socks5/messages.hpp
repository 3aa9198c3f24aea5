#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Pure checks of the three handshake messages. Each works on the bytes of one read only and says what
// to answer; the coroutine around them only reads, calls and writes.
namespace socks5 {

using Bytes = std::span<const std::uint8_t>;

// Method selection: reply is 05 02 when accepted, 05 FF when not.
struct MethodVerdict {
  bool ok;
  std::array<std::uint8_t, 2> reply;
};
MethodVerdict isMethodsOk(Bytes msg);

// Username/password sub-negotiation, parsed without asking anyone yet. The reply's first byte echoes
// the client's first byte.
struct Credentials {
  bool complete;  // false: too short for the lengths it announces
  std::uint8_t version;
  std::string user;
  std::string password;
};
Credentials parseAuth(Bytes msg);
std::array<std::uint8_t, 2> authReply(std::uint8_t version, bool accepted);

// The request. Either a reply-and-stop (refusals), a silent stop (cut short), the empty-host warning,
// or a target for the relay.
enum class RequestOutcome { refuse, cutShort, nullHost, connect, udpAssociate };
struct RequestVerdict {
  RequestOutcome outcome;
  std::array<std::uint8_t, 2> reply{};  // only for refuse
  std::string host;
  std::uint16_t port = 0;
};
RequestVerdict parseRequest(Bytes msg);

// Address fields from ATYP onwards (ATYP already known to be 1 or 3 and the length checked).
struct HostAndPort {
  std::string host;
  std::uint16_t port;
};
HostAndPort getAddrPort(Bytes fromAtyp);

}  // namespace socks5
