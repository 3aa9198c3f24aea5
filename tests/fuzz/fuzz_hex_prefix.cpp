// The hex prefix of an answer body: whole pairs of either case up to the first character that is not a
// hex digit or a last digit alone; the encoding of any bytes, with a line end behind it, decodes back.
#include <cctype>
#include <string>

#include "base/hex.hpp"
#include "fuzz_support.hpp"

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const std::string_view body = fuzz::text({data, size});
  const auto decoded = base::decodeHexPrefix(body);
  const std::size_t used = 2 * decoded.size();
  require(used <= body.size());
  require(base::encodeHex(decoded) == lowered(body.substr(0, used)));
  const bool stoppedRightly =
      used + 1 >= body.size() || !isHex(body[used]) || !isHex(body[used + 1]);
  require(stoppedRightly);

  require(base::decodeHexPrefix(base::encodeHex({data, size}) + "\r\n") ==
          std::vector<std::uint8_t>(data, data + size));
  return 0;
}
