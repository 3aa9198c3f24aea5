// Method selection: every read gets 05 02 or 05 FF, judged on its first three bytes alone.
#include "fuzz_support.hpp"
#include "socks5/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const fuzz::Bytes msg = fuzz::oneRead(data, size, 1024);
  const auto verdict = socks5::isMethodsOk(msg);
  require(verdict.reply[0] == 0x05 && verdict.reply[1] == (verdict.ok ? 0x02 : 0xFF));
  require(!verdict.ok || (msg.size() >= 3 && msg[0] == 0x05));
  if (msg.size() > 3) require(socks5::isMethodsOk(msg.first(3)).ok == verdict.ok);
  return 0;
}
