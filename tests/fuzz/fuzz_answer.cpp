// The authorization answer end to end. Any body decodes without harm; a JSON text encrypted and written
// as hex the way the service does reads exactly as the JSON alone; a granted answer written back as
// JSON grants the same; a numeric "errcode" in its text form reads back to the same double.
// Input: one byte giving the key's length (0 to 31), the key, then the body, itself taken as JSON too.
#include <boost/json/value.hpp>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "account/answer.hpp"
#include "account/jsonreader.hpp"
#include "base/hex.hpp"
#include "base/xxtea.hpp"
#include "fuzz_support.hpp"

namespace {

using fuzz::require;

bool same(const std::optional<account::AuthAnswer>& a, const std::optional<account::AuthAnswer>& b) {
  if (!a || !b) return !a && !b;
  return a->maxconn == b->maxconn && a->speedUp == b->speedUp && a->speedDown == b->speedDown;
}

void checkErrcodeText(std::string_view json) {
  const auto doc = account::readJson(json);
  const auto* object = doc ? doc->if_object() : nullptr;
  const auto* errcode = object ? object->if_contains("errcode") : nullptr;
  if (!errcode || !errcode->is_number()) return;
  boost::system::error_code ec;
  const double value = errcode->to_number<double>(ec);
  const std::string text = account::errcodeText(errcode);
  double back = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), back);
  require(err == std::errc() && end == text.data() + text.size());
  require(std::memcmp(&back, &value, sizeof back) == 0);  // bit for bit: -0 stays apart from 0
  require(text.find_first_of("eE") == std::string::npos);  // plain decimal, never an exponent
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t keyLength = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string key(fuzz::text({data + 1, keyLength}));
  const std::string_view body = fuzz::text({data + 1 + keyLength, size - 1 - keyLength});

  const auto raw = account::decodeAnswer(body, key);
  require(!raw || (raw->speedUp >= 1 && raw->speedDown >= 1));

  const auto direct = account::parseAnswer(body);
  const std::string served = base::encodeHex(base::xxteaEncrypt(fuzz::bytes(body), key)) + "\r\n";
  require(same(account::decodeAnswer(served, key), direct));

  if (direct) {
    require(direct->speedUp >= 1 && direct->speedDown >= 1);
    const std::string written = "{\"errcode\":0,\"maxconn\":" + std::to_string(direct->maxconn) +
                                ",\"speedUp\":" + std::to_string(direct->speedUp) +
                                ",\"speedDown\":" + std::to_string(direct->speedDown) + "}";
    require(same(account::parseAnswer(written), direct));
  }
  checkErrcodeText(body);
  return 0;
}
