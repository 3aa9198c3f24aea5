/*
 * Parses the SOCKS5 handshake messages and builds their answers, without any I/O or state kept
 * between calls. The three parsers check lengths before they read and report short input in their
 * result. getAddrPort does no checks of its own and relies on those parseRequest has made.
 */
#include "socks5/messages.hpp"

namespace socks5 {

namespace {
constexpr std::uint8_t kVersion = 0x05;
constexpr std::uint8_t kUserPass = 0x02;
constexpr std::uint8_t kCmdConnect = 0x01, kCmdUdp = 0x03;
constexpr std::uint8_t kAtypIpv4 = 0x01, kAtypDomain = 0x03;

RequestVerdict refuse(Rep rep) { return {RequestOutcome::refuse, rep, {}, 0}; }
RequestVerdict cutShort() { return {RequestOutcome::cutShort, {}, {}, 0}; }
}  // namespace

Reply reply(Rep code) { return {kVersion, static_cast<std::uint8_t>(code), 0x00, kAtypIpv4, 0, 0, 0, 0, 0, 0}; }

MethodVerdict isMethodsOk(Bytes msg) {
  // Three bytes are the minimum: version, method count, one method. So 05 01 02 is accepted and 05
  // 01 00 is answered with 05 FF.
  const bool ok = msg.size() >= 3 && msg[0] == kVersion && !(msg[1] == 1 && msg[2] != kUserPass);
  return {ok, {kVersion, static_cast<std::uint8_t>(ok ? kUserPass : 0xFF)}};
}

Credentials parseAuth(Bytes msg) {
  // The version is kept even for an incomplete message, so a refusal can still echo it.
  Credentials c{false, msg.empty() ? std::uint8_t{0} : msg[0], {}, {}};
  if (msg.size() < 2) return c;
  const std::size_t ulen = msg[1];
  // The 3 is the version byte plus two length bytes. With a 4-byte user and a 6-byte password, the
  // password length is at index 6, the password starts at 7 and the message needs 13 bytes.
  if (msg.size() < ulen + 3) return c;
  const std::size_t plen = msg[ulen + 2];
  if (msg.size() < ulen + plen + 3) return c;
  c.complete = true;
  c.user.assign(reinterpret_cast<const char*>(msg.data() + 2), ulen);
  c.password.assign(reinterpret_cast<const char*>(msg.data() + ulen + 3), plen);
  return c;
}

std::array<std::uint8_t, 2> authReply(std::uint8_t version, bool accepted) {
  return {version, static_cast<std::uint8_t>(accepted ? 0x00 : 0xFF)};
}

HostAndPort getAddrPort(Bytes a) {
  if (a[0] == kAtypIpv4) {
    std::string host = std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]) + "." +
                       std::to_string(a[4]);
    // The port is big-endian: bytes 01 BB give 256 + 187 = 443.
    return {std::move(host), static_cast<std::uint16_t>(a[5] << 8 | a[6])};
  }
  const std::size_t len = a[1];
  return {std::string(reinterpret_cast<const char*>(a.data() + 2), len),
          static_cast<std::uint16_t>(a[2 + len] << 8 | a[3 + len])};
}

// A field is examined only if the read reached it; refusals found before a missing field still stand.
RequestVerdict parseRequest(Bytes msg) {
  if (msg.empty()) return cutShort();
  if (msg[0] != kVersion) return refuse(Rep::generalFailure);
  if (msg.size() < 2) return cutShort();
  if (msg[1] != kCmdConnect && msg[1] != kCmdUdp) return refuse(Rep::commandNotSupported);
  if (msg.size() < 4) return cutShort();
  const std::uint8_t atyp = msg[3];
  if (atyp != kAtypIpv4 && atyp != kAtypDomain) return refuse(Rep::addressTypeNotSupported);
  if (atyp == kAtypIpv4 && msg.size() < 10) return cutShort();
  // Four leading bytes, the length byte, the name and two port bytes: an 11-byte name needs 18.
  // The size test before it makes msg[4] readable.
  if (atyp == kAtypDomain && (msg.size() < 5 || msg.size() < 7u + msg[4])) return cutShort();

  auto [host, port] = getAddrPort(msg.subspan(3));
  // Only a domain of length zero gets here; an IPv4 address always yields text.
  if (host.empty()) return {RequestOutcome::nullHost, {}, {}, 0};
  return {msg[1] == kCmdConnect ? RequestOutcome::connect : RequestOutcome::udpAssociate, {}, std::move(host),
          port};
}

}  // namespace socks5
