// Username/password sub-negotiation: the reply echoes the first byte; a complete message re-encodes to
// the start of the read, and one byte less of it is never complete.
#include <string>

#include "fuzz_support.hpp"
#include "socks5/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const fuzz::Bytes msg = fuzz::oneRead(data, size, 1024);
  const socks5::Credentials c = socks5::parseAuth(msg);
  require(c.version == (msg.empty() ? 0 : msg[0]));
  require(socks5::authReply(c.version, false)[0] == c.version);
  if (!c.complete) {
    require(c.user.empty() && c.password.empty());
    return 0;
  }
  require(c.user.size() <= 255 && c.password.size() <= 255);
  const std::string wire = std::string{char(c.version), char(c.user.size())} + c.user +
                           char(c.password.size()) + c.password;
  require(fuzz::startsWith(msg, fuzz::bytes(wire)));
  const auto again = socks5::parseAuth(fuzz::bytes(wire));
  require(again.complete && again.user == c.user && again.password == c.password);
  require(!socks5::parseAuth(fuzz::bytes(wire).first(wire.size() - 1)).complete);
  return 0;
}
