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

// The reply codes the node sends (REP of RFC 1928).
enum class Rep : std::uint8_t {
  succeeded = 0x00,
  generalFailure = 0x01,          // also the answer to a request whose VER is not 5
  notAllowed = 0x02,              // the destination policy refuses the target
  networkUnreachable = 0x03,      // the target cannot be resolved or connected, whatever the reason
  commandNotSupported = 0x07,
  addressTypeNotSupported = 0x08,
};

// A whole reply: VER 5, REP, RSV 0, ATYP 1, BND.ADDR 0.0.0.0, BND.PORT 0. Clients read at least ten
// bytes whatever the code, so a refusal that stops short reads to them as a broken proxy.
using Reply = std::array<std::uint8_t, 10>;
Reply reply(Rep code);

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
  Rep rep{};  // only for refuse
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
