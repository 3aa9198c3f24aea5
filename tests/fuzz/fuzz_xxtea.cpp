// XXTEA with the service's framing: decryption undoes encryption under any key; only the first 16 key
// bytes count, padded with zero bytes; any ciphertext decrypts to nothing or to a text that fits it.
// Input: one byte giving the key's length (0 to 31), the key, then the text.
#include <string>

#include "base/xxtea.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  if (size == 0) return 0;
  const std::size_t keyLength = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string key(fuzz::text({data + 1, keyLength}));
  const fuzz::Bytes text{data + 1 + keyLength, size - 1 - keyLength};
  std::string canonicalKey = key.substr(0, 16);
  canonicalKey.resize(16, '\0');

  const auto cipher = base::xxteaEncrypt(text, key);
  require(cipher.size() == 4 * (std::max<std::size_t>(1, (text.size() + 3) / 4) + 1));
  require(cipher == base::xxteaEncrypt(text, canonicalKey));
  const auto plain = base::xxteaDecrypt(cipher, key);
  require(std::equal(plain.begin(), plain.end(), text.begin(), text.end()));

  // The text read as a ciphertext: the length word decides, never more bytes than the words hold.
  const auto any = base::xxteaDecrypt(text, key);
  const std::size_t words = (text.size() + 3) / 4;
  require(any.empty() || (words >= 2 && any.size() + 7 >= 4 * words && any.size() + 4 <= 4 * words));
  require(any == base::xxteaDecrypt(text, canonicalKey));
  return 0;
}
